#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <mstcpip.h>

#include "client/link/wifi_server.h"

#include <process.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "client/link/bonjour_endpoint.h"
#include "client/link/handshake_framing.h"
#include "client/link/kestra_client_impl.h"
#include "client/link/logger.h"
#include "client/link/link_network.h"
#include "client/link/link_waits.h"

namespace {

// Address buffer of AcceptEx: no data bytes, room for a local and a remote
// address each.
constexpr DWORD kAcceptAddressLength = 144;
// A send to a phone that reads nothing gives up after this long, so that a
// sender never holds the socket's lock for long.
constexpr DWORD kSendTimeoutMs = 2000;
// Pause after an accept that failed on its own.
constexpr DWORD kAcceptRetryMs = 100;
// A phone that leaves the network without closing its connection (out of
// range, Wi-Fi off, battery out) sends nothing more, and the media loop's
// receive has no time-out. After this long without a byte from the phone
// the system probes it, once a second; a phone that answers none of the
// probes (Windows sends ten) fails the pending receive, about 15 s after it
// went. A phone that is only quiet answers them from its TCP stack.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 1000;

}  // namespace

WifiServer::WifiServer(KestraClientImpl& client) : client_(client) {
  dropEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ioEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WifiServer::~WifiServer() {
  Stop();
  if (dropEvent_) CloseHandle(dropEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  if (ioEvent_) CloseHandle(ioEvent_);
}

// --- start and stop ---------------------------------------------------------------

void WifiServer::Start(unsigned port) {
  listenPort_ = port;
  ResetEvent(stopEvent_);
  if (socketThread_) return;
  socketThreadStarted_ = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, &WifiServer::SocketThreadProc, this, 0, nullptr);
  if (!h) {
    TAVRO_LOG("Socket thread could not be started - " << GetLastError());
    return;
  }
  socketThread_ = reinterpret_cast<HANDLE>(h);
  std::unique_lock<std::mutex> g(socketThreadLock_);
  socketThreadCv_.wait(g, [this] { return socketThreadStarted_.load() != 0; });
}

void WifiServer::Stop() {
  if (!socketThread_) return;
  if (socketThreadStarted_) CloseClientSocket(true);
  if (stopEvent_) SetEvent(stopEvent_);
  WaitForThreadEnd(socketThread_);
  CloseHandle(socketThread_);
  socketThread_ = nullptr;
}

// --- sending and closing -------------------------------------------------------------

bool WifiServer::Send(const BYTE* data, int length) {
  std::lock_guard<std::mutex> g(socketLock_);
  if (clientSocket_ == INVALID_SOCKET) return false;
  int sent = 0;
  while (sent < length) {
    int n = send(clientSocket_, reinterpret_cast<const char*>(data) + sent, length - sent, 0);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

void WifiServer::CloseClientSocket(bool sendBye) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    if (clientSocket_ == INVALID_SOCKET) return;
    generation = socketGeneration_;
  }
  if (sendBye) client_.SendByeAndPause();
  if (OnSocketThread()) {
    CloseOwnClientSocket();
    return;
  }
  // Only the socket thread closes its socket: ask it to, unless the socket
  // meant here has already gone and another connection took its place.
  std::lock_guard<std::mutex> g(socketLock_);
  if (clientSocket_ != INVALID_SOCKET && socketGeneration_ == generation) SetEvent(dropEvent_);
}

bool WifiServer::OnSocketThread() const {
  return socketThreadId_.load() != 0 && socketThreadId_.load() == GetCurrentThreadId();
}

// --- the socket thread ---------------------------------------------------------------

unsigned __stdcall WifiServer::SocketThreadProc(void* self) {
  static_cast<WifiServer*>(self)->SocketThread();
  return 0;
}

void WifiServer::SocketThread() {
  TAVRO_LOG(">> SocketThreadProc");
  socketThreadId_ = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(socketThreadLock_);
    socketThreadStarted_ = 1;
  }
  socketThreadCv_.notify_all();

  if (InitNetwork()) {
    for (;;) {
      if (!client_.IsRunning()) break;
      // The disconnected state, unless a USB phone is being served.
      if (!client_.IsConnected()) {
        client_.CallConnected(false);
        client_.CallDeviceName(nullptr);
      }
      // A listed USB device gets a second to take the connection lock first.
      if (client_.UsbDeviceCount() > 0) WaitForSingleObject(stopEvent_, 1000);

      std::unique_lock<std::mutex> connection(client_.connectionLock_);
      if (!client_.IsRunning()) break;
      TAVRO_LOG("Waiting for Connection...\n");
      const bool accepted = AcceptConnection();
      if (!client_.IsRunning()) {
        CloseOwnClientSocket();
        break;
      }
      TAVRO_LOG("### NET connected: " << (accepted ? "YES" : "NO"));
      // A USB phone that can be reached wins: the Wi-Fi phone is dropped.
      bool useUsb = false;
      if (accepted && client_.UsbDeviceCount() > 0) {
        if (!client_.usb_.IsOpen()) client_.usb_.ConnectUsb();
        useUsb = client_.usb_.IsOpen();
        if (useUsb) TAVRO_LOG("### Will close and use USB");
      }
      if (accepted && !useUsb && !client_.IsConnected()) {
        client_.SetServing(KestraClientImpl::Serving::Wifi);
        handshakeDeadline_ = GetTickCount64() + handshakeTimeoutMs_.load();
        if (client_.RetriveStartInformation(*this)) {
          client_.CallConnected(true);
          client_.BonjourStop();
          NetLoop();
          TAVRO_LOG("<< NET loop end");
          client_.BonjourRestart();
          client_.connected_ = 0;
        }
      }
      CloseClientSocket(false);
      client_.StopMediaSink();
      client_.SetServing(KestraClientImpl::Serving::None);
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

bool WifiServer::InitNetwork() {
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

bool WifiServer::CreateListenSocket() {
  SOCKET s = BindTcpPort(listenPort_.load(), nullptr);
  if (s == INVALID_SOCKET || listen(s, 5) != 0) {
    TAVRO_LOG("Listen on port " << listenPort_.load() << " failed - " << WSAGetLastError());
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
bool WifiServer::AcceptConnection() {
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
    tcp_keepalive keepAlive = {};
    keepAlive.onoff = 1;
    keepAlive.keepalivetime = kKeepAliveIdleMs;
    keepAlive.keepaliveinterval = kKeepAliveIntervalMs;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr) != 0)
      TAVRO_LOG("NET keep-alive not set - " << WSAGetLastError());
  } else {
    CloseOwnClientSocket();
  }
  return accepted;
}

bool WifiServer::DropRequested() const {
  return WaitForSingleObject(dropEvent_, 0) == WAIT_OBJECT_0 || WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

void WifiServer::CloseOwnClientSocket() {
  SOCKET s;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    s = clientSocket_;
    clientSocket_ = INVALID_SOCKET;
  }
  if (s != INVALID_SOCKET) {
    closesocket(s);
    TAVRO_LOG("<< CloseClientSocket");
  }
}

WifiServer::Io WifiServer::ReceiveExact(BYTE* data, size_t size, ULONGLONG deadline, size_t* received, int* error) {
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

size_t WifiServer::ReceiveQueued(BYTE* data, size_t size) {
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

// Messages are read one by one from the stream, however TCP cuts it: first
// as many bytes as tell the message's size, then the rest of it. The whole
// handshake must be over by its deadline, so a silent peer cannot hold the
// only connection.
size_t WifiServer::ReceiveHandshakeMessage(uint8_t* buffer, size_t capacity) {
  size_t have = 0;
  size_t got = 0;
  int error = 0;
  HandshakeFrame frame;
  frame.kind = HandshakeFrame::NeedMore;
  frame.size = 1;
  while (frame.kind == HandshakeFrame::NeedMore) {
    if (frame.size > capacity ||
        ReceiveExact(buffer + have, frame.size - have, handshakeDeadline_, &got, &error) != Io::Ok) {
      TAVRO_LOG("Handshake read failed - " << have + got << ", err " << error);
      return 0;
    }
    have = frame.size;
    frame = HandshakeMessageFrame(buffer, have);
  }
  if (frame.kind == HandshakeFrame::Known) {
    if (frame.size > capacity ||
        ReceiveExact(buffer + have, frame.size - have, handshakeDeadline_, &got, &error) != Io::Ok) {
      TAVRO_LOG("Handshake read failed - " << have + got << " / " << frame.size << ", err " << error);
      return 0;
    }
    return frame.size;
  }
  // A message of unknown size: it goes with what already arrived.
  return have + ReceiveQueued(buffer + have, capacity - have);
}

// The media loop: a 9-byte header, then for audio and video exactly
// `length` payload bytes, which must fit the connection's buffer; a phone
// command has no payload. Ends when the connection ends, a read fails, a
// length is out of bounds, or the client stops.
void WifiServer::NetLoop() {
  TAVRO_LOG("*** Running ***\n");
  const StartInformation& start = client_.CurrentStartInformation();
  const size_t bufferSize = std::max(MediaBufferSize(start.width, start.height), kMinReceiveBuffer);
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
  if (!buffer) {
    TAVRO_LOG("NET buffer of " << bufferSize << " bytes not available");
    return;
  }
  while (client_.IsRunning()) {
    size_t got = 0;
    int error = 0;
    Io io = ReceiveExact(buffer.get(), kMediaMessageHeaderSize, 0, &got, &error);
    if (io != Io::Ok) {
      if (got == 0)
        TAVRO_LOG("NET read failed - ret -1, err " << (error ? error : WSAGetLastError()));
      else
        TAVRO_LOG("NET read failed - ret " << got << ", err " << error);
      break;
    }
    if (buffer[0] == kControlMessageType) {
      client_.CallPhoneCommand(static_cast<int>(ReadPhoneCommandWord(buffer.get())));
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(buffer.get());
    if (!MediaPayloadFits(header.length, kMediaMessageHeaderSize, bufferSize)) {
      TAVRO_LOG("NET message length " << header.length << " out of bounds (" << bufferSize << ")");
      break;
    }
    const size_t length = static_cast<size_t>(header.length);
    io = ReceiveExact(buffer.get() + kMediaMessageHeaderSize, length, 0, &got, &error);
    if (io != Io::Ok) {
      TAVRO_LOG("NET read failed - " << got << " / " << length);
      break;
    }
    client_.ProcessMediaMessage(header, buffer.get() + kMediaMessageHeaderSize);
  }
}

void WifiServer::SocketCleanup() {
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
  client_.CloseCameraTransport();
  TAVRO_LOG("<< SocketCleanup");
}
