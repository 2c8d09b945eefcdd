#include <winsock2.h>

#include "client/link/usb_connection.h"

#include <process.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "client/link/kestra_client_impl.h"
#include "client/link/logger.h"
#include "client/link/link_waits.h"
#include "client/link/protocol.h"

UsbConnection::UsbConnection(KestraClientImpl& client) : client_(client) {}

UsbConnection::~UsbConnection() { Stop(); }

// --- start and stop ---------------------------------------------------------------

int UsbConnection::Subscribe() {
  stopping_ = false;
  if (subscribed_) return 0;
  const int r = usbmuxd_subscribe(&UsbConnection::OnUsbDeviceEvent, this);
  subscribed_ = r == 0;
  if (r != 0) TAVRO_LOG("usbmuxd_subscribe failed - " << r);
  return r;
}

void UsbConnection::BeginStop() {
  {
    std::lock_guard<std::mutex> g(pauseLock_);
    stopping_ = true;
  }
  pauseCv_.notify_all();
  // A USB phone's connection ends without Bye.
  CloseUsb(false);
}

void UsbConnection::Stop() {
  BeginStop();
  StopUsbThread();
  if (subscribed_.exchange(false)) usbmuxd_unsubscribe(this);
  // A device event may have started a thread while the subscription ended.
  StopUsbThread();
  std::lock_guard<std::mutex> g(devicesLock_);
  devices_.clear();
}

void UsbConnection::StopUsbThread() {
  HANDLE thread;
  {
    std::lock_guard<std::mutex> g(usbThreadLock_);
    thread = usbThread_;
    usbThread_ = nullptr;
  }
  if (!thread) return;
  CloseUsb(false);
  WaitForThreadEnd(thread);
  CloseHandle(thread);
  TAVRO_LOG("USB thread stopped");
}

void UsbConnection::Pause(DWORD ms) {
  std::unique_lock<std::mutex> g(pauseLock_);
  pauseCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

// --- device events -----------------------------------------------------------------

void UsbConnection::OnUsbDeviceEvent(const UsbmuxEvent* event, void* self) {
  if (event) static_cast<UsbConnection*>(self)->OnUsbDeviceEvent(*event);
}

void UsbConnection::OnUsbDeviceEvent(const UsbmuxEvent& event) {
  if (event.device.productId == 0) return;
  switch (event.event) {
    case kUsbmuxDeviceAdded: {
      size_t count;
      {
        std::lock_guard<std::mutex> g(devicesLock_);
        devices_.push_back(event.device);
        count = devices_.size();
      }
      TAVRO_LOG("USB device added - " << count);
      std::lock_guard<std::mutex> g(usbThreadLock_);
      if (client_.IsRunning() && !stopping_) StartUsbThreadLocked();
      break;
    }
    case kUsbmuxDeviceRemoved: {
      TAVRO_LOG("USB device removed");
      bool served;
      {
        std::lock_guard<std::mutex> g(connectionLock_);
        served = connection_ != 0 && connectedHandle_ == event.device.handle;
      }
      // Unplugged while served: the media loop fails and the connection ends.
      if (served) CloseUsb(false);
      std::lock_guard<std::mutex> g(devicesLock_);
      auto it = std::find_if(devices_.begin(), devices_.end(),
                             [&](const UsbmuxDevice& d) { return d.handle == event.device.handle; });
      if (it != devices_.end()) devices_.erase(it);
      break;
    }
    default:
      break;
  }
}

// Called with usbThreadLock_ held. A thread that has decided to end (and
// released the lock with usbThreadRunning_ cleared) is still finishing: its
// handle is waited for here (it only returns) before the next one starts.
void UsbConnection::StartUsbThreadLocked() {
  if (usbThreadRunning_) return;
  if (usbThread_) {
    WaitForSingleObject(usbThread_, INFINITE);
    CloseHandle(usbThread_);
    usbThread_ = nullptr;
  }
  usbThreadStarted_ = 0;
  usbThreadRunning_ = true;
  const uintptr_t h = _beginthreadex(nullptr, 0, &UsbConnection::UsbThreadProc, this, 0, nullptr);
  if (!h) {
    usbThreadRunning_ = false;
    TAVRO_LOG("USB thread could not be started - " << GetLastError());
    return;
  }
  usbThread_ = reinterpret_cast<HANDLE>(h);
  // The thread's start handshake; the lock is released while waiting.
  std::unique_lock<std::mutex> g(usbThreadLock_, std::adopt_lock);
  usbThreadCv_.wait(g, [this] { return usbThreadStarted_.load() != 0; });
  g.release();
}

bool UsbConnection::IsListening() const {
  return subscribed_ && usbmuxd_subscription_listening(const_cast<UsbConnection*>(this));
}

size_t UsbConnection::DeviceCount() const {
  std::lock_guard<std::mutex> g(devicesLock_);
  return devices_.size();
}

// --- the usbmuxd connection ------------------------------------------------------------

int UsbConnection::Connection() const {
  std::lock_guard<std::mutex> g(connectionLock_);
  return connection_;
}

bool UsbConnection::IsOpen() const { return Connection() != 0; }

// The device list is copied, not held, while connecting: a removal event is
// never held up by a phone that takes long to answer. A device removed
// meanwhile is not kept.
bool UsbConnection::ConnectUsb() {
  std::lock_guard<std::mutex> serial(connectLock_);
  if (IsOpen()) return false;
  std::vector<UsbmuxDevice> devices;
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    devices = devices_;
  }
  for (const UsbmuxDevice& d : devices) {
    if (stopping_) return false;
    const int c = usbmuxd_connect(d.handle, kPhonePortOnDevice, &stopping_);
    if (c <= 0) continue;  // every failure is negative; 0 is never a connection
    bool listed;
    {
      std::lock_guard<std::mutex> g(devicesLock_);
      listed = std::any_of(devices_.begin(), devices_.end(),
                           [&](const UsbmuxDevice& x) { return x.handle == d.handle; });
    }
    if (!listed || stopping_) {
      usbmuxd_disconnect(c);
      return false;
    }
    {
      std::lock_guard<std::mutex> g(connectionLock_);
      connection_ = c;
      connectedHandle_ = d.handle;
    }
    TAVRO_LOG("### USB connected");
    return true;
  }
  return false;
}

void UsbConnection::CloseUsb(bool sendBye) {
  if (!IsOpen()) return;
  if (sendBye) client_.SendByeAndPause();
  int c;
  {
    std::lock_guard<std::mutex> g(connectionLock_);
    c = connection_;
    connection_ = 0;
    connectedHandle_ = 0;
  }
  // A second close (from another thread) finds nothing to do.
  if (c != 0 && usbmuxd_disconnect(c) == 0) TAVRO_LOG("USB closed");
}

bool UsbConnection::Send(const BYTE* data, int length, int tag) {
  const int c = Connection();
  if (c == 0 || !data || length <= 0) return false;
  // Header and message in one send, so that concurrent senders never
  // interleave.
  const std::vector<uint8_t> frame = FrameForUsb(data, static_cast<size_t>(length), static_cast<uint32_t>(tag));
  uint32_t sent = 0;
  return usbmuxd_send(c, frame.data(), static_cast<uint32_t>(frame.size()), &sent) == 0;
}

bool UsbConnection::ReceiveExact(BYTE* data, size_t size, int* error) {
  *error = 0;
  size_t have = 0;
  while (have < size) {
    if (!client_.IsRunning()) return false;
    const int c = Connection();
    uint32_t got = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - have, 1u << 30));
    const int r = c ? usbmuxd_recv_timeout(c, data + have, want, &got, kReceiveTimeoutMs) : kUsbmuxErrClosed;
    if (r != 0 || got == 0) {
      *error = r;
      return false;
    }
    have += got;
  }
  return true;
}

// --- the USB thread ---------------------------------------------------------------------

unsigned __stdcall UsbConnection::UsbThreadProc(void* self) {
  static_cast<UsbConnection*>(self)->UsbThread();
  return 0;
}

void UsbConnection::UsbThread() {
  TAVRO_LOG("USB thread started");
  {
    std::lock_guard<std::mutex> g(usbThreadLock_);
    usbThreadStarted_ = 1;
  }
  usbThreadCv_.notify_all();

  for (;;) {
    while (client_.IsRunning() && !stopping_) {
      if (DeviceCount() == 0) break;
      // A Wi-Fi phone is being served: it keeps its connection.
      if (client_.IsConnected()) {
        Pause(kRetryMs);
        continue;
      }
      if (!IsOpen()) ConnectUsb();
      if (!IsOpen()) {
        Pause(kRetryMs);
        continue;
      }
      // Take over: a Wi-Fi phone that finishes its handshake from now on is
      // refused; one that finished it before keeps being served.
      if (!client_.ClaimForUsb()) {
        Pause(kRetryMs);
        continue;
      }
      // Ends a pending accept, or a Wi-Fi phone still in its handshake (no
      // Bye: no phone is being served).
      client_.CloseClientSocket(true);
      {
        // The socket thread may publish a new accept just after that close:
        // it is closed too, until the socket thread lets go of the lock.
        std::unique_lock<std::mutex> connection(client_.connectionLock_, std::defer_lock);
        while (!connection.try_lock() && client_.IsRunning() && !stopping_) {
          client_.CloseClientSocket(false);
          Pause(kLockPollMs);
        }
        client_.ReleaseUsbClaim();
        if (!connection.owns_lock()) break;
        client_.SetServing(KestraClientImpl::Serving::Usb);
        if (client_.IsRunning() && client_.RetriveStartInformation(*this)) {
          client_.CallConnected(true);
          client_.BonjourStop();
          UsbLoop();
          client_.BonjourRestart();
          client_.connected_ = 0;
          client_.CallConnected(false);
          client_.CallDeviceName(nullptr);
        }
        CloseUsb(false);
        client_.StopMediaSink();
        client_.SetServing(KestraClientImpl::Serving::None);
      }
      Pause(kRetryMs);
    }
    // Leave, unless a device was listed meanwhile: its added event saw this
    // thread still running and started none.
    std::lock_guard<std::mutex> g(usbThreadLock_);
    if (client_.IsRunning() && !stopping_ && DeviceCount() > 0) continue;
    usbThreadRunning_ = false;
    usbThreadStarted_ = 0;
    usbThreadCv_.notify_all();
    break;
  }
}

// One framed message: the 16-byte header, then exactly `length` bytes, of
// which the first `capacity` go to `buffer` and the rest are read and
// dropped, so that the next message starts where it should. The header must
// give version 1, type 0x58 or 0x12 and a length of 1 to
// kMaxHandshakeMessage. Returns the message's size in `buffer`; 0 ends the
// handshake.
size_t UsbConnection::ReceiveHandshakeMessage(uint8_t* buffer, size_t capacity) {
  uint8_t frame[kUsbFrameHeaderSize + kStartInformationSize];
  int error = 0;
  if (!ReceiveExact(frame, kUsbFrameHeaderSize, &error)) {
    TAVRO_LOG("USB handshake read failed - " << error);
    return 0;
  }
  const UsbFrameHeader h = ReadUsbFrameHeader(frame);
  if (h.length == 0 || h.length > kMaxHandshakeMessage) {
    TAVRO_LOG("USB handshake frame of " << h.length << " bytes refused");
    return 0;
  }
  const size_t kept = std::min<size_t>({h.length, capacity, kStartInformationSize});
  if (!ReceiveExact(frame + kUsbFrameHeaderSize, kept, &error)) {
    TAVRO_LOG("USB handshake read failed - " << error);
    return 0;
  }
  const UsbHandshakeReceive r =
      ReadUsbHandshakeFrame(frame, kUsbFrameHeaderSize + kept, buffer, std::min(capacity, kept));
  if (!r.valid) {
    TAVRO_LOG("USB handshake frame refused");
    return 0;
  }
  for (size_t left = h.length - kept; left > 0;) {
    uint8_t drain[512];
    const size_t n = std::min(left, sizeof drain);
    if (!ReceiveExact(drain, n, &error)) return 0;
    left -= n;
  }
  return r.copied;
}

// The media loop: per unit the frame header and the 9-byte media message
// header, read whole however the phone cuts them; a phone command has no
// payload; audio and video carry exactly `length` bytes, which must fit the
// connection's buffer. A Bye from the phone, a length of 0 or below, a
// failed or silent read, or the client stopping ends it.
void UsbConnection::UsbLoop() {
  TAVRO_LOG("*** USB Running ***\n");
  const StartInformation& info = client_.CurrentStartInformation();
  const size_t bufferSize = std::max(MediaBufferSize(info.width, info.height), WifiServer::kMinReceiveBuffer);
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
  if (!buffer) {
    TAVRO_LOG("USB buffer of " << bufferSize << " bytes not available");
    return;
  }
  BYTE* const message = buffer.get() + kUsbFrameHeaderSize;
  while (client_.IsRunning()) {
    int error = 0;
    if (!ReceiveExact(buffer.get(), kUsbMediaUnitHeaderSize, &error)) {
      TAVRO_LOG("USB read failed - " << error);
      break;
    }
    if (message[0] == kControlMessageType) {
      TAVRO_LOG("[IN]  - 0x" << std::hex << static_cast<int>(message[1]));
      const uint32_t word = ReadPhoneCommandWord(message);
      if (PhoneCommandCodeOf(word) == static_cast<uint8_t>(PhoneCommandCode::Bye)) break;
      client_.CallPhoneCommand(static_cast<int>(word));
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(message);
    if (header.length <= 0 || !MediaPayloadFits(header.length, kUsbMediaUnitHeaderSize, bufferSize)) {
      TAVRO_LOG("USB message length " << header.length << " out of bounds (" << bufferSize << ")");
      break;
    }
    if (!ReceiveExact(buffer.get() + kUsbMediaUnitHeaderSize, static_cast<size_t>(header.length), &error)) {
      TAVRO_LOG("USB read failed - " << error);
      break;
    }
    client_.ProcessMediaMessage(header, buffer.get() + kUsbMediaUnitHeaderSize);
  }
  TAVRO_LOG("<< USB loop end");
}
