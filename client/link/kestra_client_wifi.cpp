// The socket thread of KestraClientImpl: the Wi-Fi server. It listens on
// the advertised port, accepts one phone at a time (overlapped AcceptEx),
// runs the start-information handshake, receives the media messages into a
// buffer sized from the start information and hands them to the media sink,
// and ends every connection in a fixed order.
//
// Every wait here also watches the stop event and the drop request, so that
// `Stop` and `Disconnect` end a pending accept or a blocked receive at once;
// the thread then cancels its own operation and closes its own socket.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include "client/link/kestra_client_impl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/link/bonjour_endpoint.h"
#include "client/link/handshake_framing.h"
#include "client/link/link_log.h"
#include "client/link/link_network.h"

namespace {

// Address buffer of AcceptEx: no data bytes, room for a local and a remote
// address each.
constexpr DWORD kAcceptAddressLength = 144;
// A send to a phone that reads nothing gives up after this long, so that a
// sender never holds the socket's lock for long.
constexpr DWORD kSendTimeoutMs = 2000;
// Pause after an accept that failed on its own.
constexpr DWORD kAcceptRetryMs = 100;

}  // namespace

unsigned __stdcall KestraClientImpl::SocketThreadProc(void* self) {
  static_cast<KestraClientImpl*>(self)->SocketThread();
  return 0;
}

void KestraClientImpl::SocketThread() {
  LINK_LOG(">> SocketThreadProc");
  socketThreadId_ = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(socketThreadLock_);
    socketThreadStarted_ = 1;
  }
  socketThreadCv_.notify_all();

  if (InitNetwork()) {
    for (;;) {
      if (!running_) break;
      CallConnected(false);
      CallDeviceName(nullptr);
      // A listed USB device gets a second to take the connection lock first;
      // the USB path will count its devices here.

      std::unique_lock<std::mutex> connection(connectionLock_);
      if (!running_) break;
      LINK_LOG("Waiting for Connection...\n");
      const bool accepted = AcceptConnection();
      if (!running_) {
        CloseOwnClientSocket();
        break;
      }
      LINK_LOG("### NET connected: " << (accepted ? "YES" : "NO"));
      if (accepted && !connected_) {
        if (RetriveStartInformation()) {
          CallConnected(true);
          BonjourStop();
          NetLoop();
          LINK_LOG("<< NET loop end");
          BonjourRestart();
          connected_ = 0;
        }
      }
      CloseClientSocket(false);
      if (media_) media_->Stop();
      connection.unlock();
      // An accept that keeps failing must not spin: pause before the next.
      if (!accepted && !DropRequested()) WaitForSingleObject(stopEvent_, kAcceptRetryMs);
    }
  }
  SocketCleanup();

  {
    std::lock_guard<std::mutex> g(socketThreadLock_);
    socketThreadStarted_ = 0;
    socketThreadId_ = 0;
  }
  socketThreadCv_.notify_all();
}

bool KestraClientImpl::InitNetwork() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  wsaStarted_ = true;
  if (wsa.wVersion != MAKEWORD(2, 2)) return false;
  if (!CreateListenSocket()) return false;
  GUID guid = WSAID_ACCEPTEX;
  DWORD bytes = 0;
  LPFN_ACCEPTEX fn = nullptr;
  if (WSAIoctl(listenSocket_, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &fn, sizeof fn, &bytes, nullptr,
               nullptr) != 0)
    return false;
  acceptEx_ = fn;
  return acceptEx_ != nullptr;
}

bool KestraClientImpl::CreateListenSocket() {
  addrinfo hints = {};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(listenPort_.load());
  if (getaddrinfo(LinkNetwork().loopbackOnly ? "127.0.0.1" : nullptr, service.c_str(), &hints, &found) != 0 || !found)
    return false;
  SOCKET s = WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
  bool ok = s != INVALID_SOCKET && bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
            listen(s, 5) == 0;
  freeaddrinfo(found);
  if (!ok) {
    LINK_LOG("Listen on port " << listenPort_.load() << " failed - " << WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  listenSocket_ = s;
  return true;
}

// One overlapped accept. The client socket is published (under its lock,
// with a new generation) before the accept starts, so that a close request
// made from now on reaches this accept; the drop request of an earlier
// connection is cleared at the same moment.
bool KestraClientImpl::AcceptConnection() {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return false;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    clientSocket_ = s;
    ++socketGeneration_;
    ResetEvent(dropEvent_);
  }
  HANDLE acceptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::unique_ptr<BYTE[]> addresses(new (std::nothrow) BYTE[2 * kAcceptAddressLength]);
  std::unique_ptr<OVERLAPPED> ov(new (std::nothrow) OVERLAPPED());
  bool accepted = false;
  if (acceptEvent && addresses && ov) {
    ov->hEvent = acceptEvent;
    DWORD received = 0;
    BOOL done = acceptEx_(listenSocket_, s, addresses.get(), 0, kAcceptAddressLength, kAcceptAddressLength,
                          &received, ov.get());
    if (done || WSAGetLastError() == ERROR_IO_PENDING) {
      HANDLE waits[3] = {acceptEvent, dropEvent_, stopEvent_};
      DWORD w = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
      DWORD flags = 0;
      if (w == WAIT_OBJECT_0) {
        accepted = WSAGetOverlappedResult(listenSocket_, ov.get(), &received, FALSE, &flags) != FALSE;
      } else {
        // Asked to stop: cancel the accept and wait until it has let go of
        // the buffers. An accept that won the race is dropped all the same.
        CancelIoEx(reinterpret_cast<HANDLE>(listenSocket_), ov.get());
        WSAGetOverlappedResult(listenSocket_, ov.get(), &received, TRUE, &flags);
      }
    }
  }
  if (acceptEvent) CloseHandle(acceptEvent);
  if (accepted) {
    setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listenSocket_),
               sizeof listenSocket_);
    DWORD timeout = kSendTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  } else {
    CloseOwnClientSocket();
  }
  return accepted;
}

bool KestraClientImpl::DropRequested() const {
  return WaitForSingleObject(dropEvent_, 0) == WAIT_OBJECT_0 || WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

void KestraClientImpl::CloseOwnClientSocket() {
  SOCKET s;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    s = clientSocket_;
    clientSocket_ = INVALID_SOCKET;
  }
  if (s != INVALID_SOCKET) {
    closesocket(s);
    LINK_LOG("<< CloseClientSocket");
  }
}

KestraClientImpl::Io KestraClientImpl::ReceiveExact(BYTE* data, size_t size, ULONGLONG deadline, size_t* received,
                                                   int* error) {
  *received = 0;
  *error = 0;
  SOCKET s;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    s = clientSocket_;
  }
  if (s == INVALID_SOCKET) return Io::Failed;
  while (*received < size) {
    if (DropRequested()) return Io::Cancelled;
    DWORD timeout = INFINITE;
    if (deadline) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return Io::TimedOut;
      timeout = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0x7FFFFFFF));
    }
    OVERLAPPED ov = {};
    ov.hEvent = ioEvent_;
    ResetEvent(ioEvent_);
    WSABUF buf;
    buf.buf = reinterpret_cast<char*>(data + *received);
    buf.len = static_cast<ULONG>(std::min<size_t>(size - *received, 1u << 30));
    DWORD got = 0, flags = 0;
    if (WSARecv(s, &buf, 1, &got, &flags, &ov, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) {
      *error = WSAGetLastError();
      return Io::Failed;
    }
    HANDLE waits[3] = {ioEvent_, dropEvent_, stopEvent_};
    DWORD w = WaitForMultipleObjects(3, waits, FALSE, timeout);
    if (w != WAIT_OBJECT_0) {
      // Cancel our own receive and wait until the system has let go of the
      // buffer and the OVERLAPPED record.
      CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
      WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags);
      return w == WAIT_TIMEOUT ? Io::TimedOut : Io::Cancelled;
    }
    if (!WSAGetOverlappedResult(s, &ov, &got, FALSE, &flags)) {
      *error = WSAGetLastError();
      return Io::Failed;
    }
    if (got == 0) return Io::Closed;
    *received += got;
  }
  return Io::Ok;
}

size_t KestraClientImpl::ReceiveQueued(BYTE* data, size_t size) {
  SOCKET s;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    s = clientSocket_;
  }
  u_long queued = 0;
  if (s == INVALID_SOCKET || ioctlsocket(s, FIONREAD, &queued) != 0 || queued == 0) return 0;
  size_t want = std::min<size_t>(queued, size), got = 0;
  int error = 0;
  ReceiveExact(data, want, GetTickCount64() + 1000, &got, &error);
  return got;
}

// The handshake: Status (answered with Settings when changed, and Start),
// Settings, then the start information, which ends it. Messages are read
// one by one from the stream, however TCP cuts it; the whole handshake must
// be over within the handshake time-out, so a silent peer cannot hold the
// only connection.
bool KestraClientImpl::RetriveStartInformation() {
  LINK_LOG(">> RetriveStartInformation via NET");
  BYTE buffer[kStartInformationSize];
  std::memset(buffer, 0, sizeof buffer);
  const ULONGLONG deadline = GetTickCount64() + handshakeTimeoutMs_.load();
  for (;;) {
    size_t have = 0;
    size_t got = 0;
    int error = 0;
    HandshakeFrame frame;
    frame.kind = HandshakeFrame::NeedMore;
    frame.size = 1;
    while (frame.kind == HandshakeFrame::NeedMore) {
      if (ReceiveExact(buffer + have, frame.size - have, deadline, &got, &error) != Io::Ok) {
        LINK_LOG("Handshake read failed - " << have + got << ", err " << error);
        return false;
      }
      have = frame.size;
      frame = HandshakeMessageFrame(buffer, have);
    }
    size_t size = have;
    if (frame.kind == HandshakeFrame::Known) {
      if (ReceiveExact(buffer + have, frame.size - have, deadline, &got, &error) != Io::Ok) {
        LINK_LOG("Handshake read failed - " << have + got << " / " << frame.size << ", err " << error);
        return false;
      }
      size = frame.size;
    } else {
      // A message of unknown size: it goes with what already arrived.
      size += ReceiveQueued(buffer + have, sizeof buffer - have);
    }

    const HandshakeMessage m = ReadHandshakeMessage(buffer, size);
    switch (m.kind) {
      case HandshakeMessageKind::Status: {
        LINK_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        const StatusDecision d = DecideOnStatus(m.version);
        if (d.sendStart) {
          LINK_LOG("Good to go, let's rock!");
          SendPhoneSettings();
        }
        if (d.protocolError) CallProtocolError(kProtocolVersion, m.version);
        break;
      }
      case HandshakeMessageKind::Settings: {
        LINK_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        std::lock_guard<std::mutex> g(settingsLock_);
        m.settings.ToBytes(phoneSettings_);
        break;
      }
      case HandshakeMessageKind::OtherControl:
        LINK_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        break;
      case HandshakeMessageKind::StartInformation: {
        const StartInformation& info = m.start;
        LINK_LOG("[IN]  - 0x12, " << WideToAnsi(info.deviceName) << ", " << info.width << " x " << info.height
                                  << ", " << (info.audioChannels & 0xFFFF));
        if (!m.startAccepted) return false;
        startInformation_ = info;
        connected_ = 1;
        if (media_) media_->Start(startInformation_);
        CallDeviceName(startInformation_.deviceName);
        return true;
      }
      case HandshakeMessageKind::Malformed:
      case HandshakeMessageKind::Other:
        break;
    }
  }
}

// The media loop: a 9-byte header, then for audio and video exactly
// `length` payload bytes, which must fit the connection's buffer; a phone
// command has no payload. Ends when the connection ends, a read fails, a
// length is out of bounds, or the client stops.
void KestraClientImpl::NetLoop() {
  LINK_LOG("*** Running ***\n");
  const size_t bufferSize =
      std::max(MediaBufferSize(startInformation_.width, startInformation_.height), kMinReceiveBuffer);
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
  if (!buffer) {
    LINK_LOG("NET buffer of " << bufferSize << " bytes not available");
    return;
  }
  while (running_) {
    size_t got = 0;
    int error = 0;
    Io io = ReceiveExact(buffer.get(), kMediaMessageHeaderSize, 0, &got, &error);
    if (io != Io::Ok) {
      if (got == 0)
        LINK_LOG("NET read failed - ret -1, err " << (error ? error : WSAGetLastError()));
      else
        LINK_LOG("NET read failed - ret " << got << ", err " << error);
      break;
    }
    if (buffer[0] == kControlMessageType) {
      CallPhoneCommand(static_cast<int>(ReadPhoneCommandWord(buffer.get())));
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(buffer.get());
    if (!MediaPayloadFits(header.length, kMediaMessageHeaderSize, bufferSize)) {
      LINK_LOG("NET message length " << header.length << " out of bounds (" << bufferSize << ")");
      break;
    }
    const size_t length = static_cast<size_t>(header.length);
    io = ReceiveExact(buffer.get() + kMediaMessageHeaderSize, length, 0, &got, &error);
    if (io != Io::Ok) {
      LINK_LOG("NET read failed - " << got << " / " << length);
      break;
    }
    ProcessMediaMessage(header, buffer.get() + kMediaMessageHeaderSize);
  }
}

// The message is read here, once, and handed on parsed.
void KestraClientImpl::ProcessMediaMessage(const MediaMessageHeader& header, const BYTE* payload) {
  if (!media_) return;
  const MediaMessage message = ReadMediaMessage(header, payload);
  switch (message.type) {
    case MediaMessageType::Video:
      media_->PushVideoTag(message);
      break;
    case MediaMessageType::Audio:
      media_->PushAudioTag(message);
      break;
    default:
      break;
  }
}

void KestraClientImpl::BonjourStop() {
  if (instanceCount < 2) return;
  LINK_LOG("Bonjour stop");
  BonjourEndpoint::Instance().Unregister();
}

void KestraClientImpl::BonjourRestart() {
  if (instanceCount < 2) return;
  LINK_LOG("Bonjour restart");
  BonjourEndpoint& endpoint = BonjourEndpoint::Instance();
  endpoint.Register(static_cast<int>(endpoint.Port()), false);
}

void KestraClientImpl::SocketCleanup() {
  CloseOwnClientSocket();
  if (listenSocket_ != INVALID_SOCKET) {
    closesocket(listenSocket_);
    listenSocket_ = INVALID_SOCKET;
  }
  acceptEx_ = nullptr;
  if (wsaStarted_) {
    WSACleanup();
    wsaStarted_ = false;
  }
  BonjourEndpoint::Instance().Unregister();
  if (camera_) camera_->Close();
  LINK_LOG("<< SocketCleanup");
}
