#include <winsock2.h>

#include "client/link/kestra_client_impl.h"

#include <process.h>

#include <chrono>
#include <cstring>

#include "client/link/bonjour_endpoint.h"
#include "client/link/link_log.h"

namespace {

// Waits for a thread to end while serving the messages that other threads
// send to this one: a callback on the waited-for thread may be waiting for
// this thread (the user-interface thread) to run its work.
void WaitForThreadEnd(HANDLE thread) {
  for (;;) {
    DWORD w = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
    if (w != WAIT_OBJECT_0 + 1) return;  // ended, or the wait itself failed
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Sleeps at least `ms`, measured on the steady clock: a single Sleep may
// come back early.
void PauseAtLeast(DWORD ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    Sleep(static_cast<DWORD>(left > 0 ? left : 1));
  }
}

}  // namespace

KestraClientImpl::KestraClientImpl(int index, int count, std::unique_ptr<MediaSink> media,
                                   std::unique_ptr<CameraTransport> camera)
    : instanceCount(count), instanceIndex(index), media_(std::move(media)), camera_(std::move(camera)) {
  dropEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ioEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (media_) media_->SetInstanceIndex(instanceIndex);
  opened_ = camera_ && camera_->Open();
}

KestraClientImpl::~KestraClientImpl() {
  // Stop has run; make sure of it all the same, a running thread uses us.
  Stop();
  if (dropEvent_) CloseHandle(dropEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  if (ioEvent_) CloseHandle(ioEvent_);
}

// --- start and stop ---------------------------------------------------------------

int KestraClientImpl::Startup(unsigned port) {
  LINK_LOG(">> KestraClientImpl Startup @ 0x" << std::hex << port);
  Stop();

  BonjourEndpoint& endpoint = BonjourEndpoint::Instance();
  endpoint.SetInstances(instanceCount, instanceIndex);
  endpoint.Register(static_cast<int>(port), true);
  listenPort_ = endpoint.Port();

  connected_ = 0;
  running_ = 1;
  ResetEvent(stopEvent_);

  if (!socketThread_) {
    socketThreadStarted_ = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, &KestraClientImpl::SocketThreadProc, this, 0, nullptr);
    if (h) {
      socketThread_ = reinterpret_cast<HANDLE>(h);
      std::unique_lock<std::mutex> g(socketThreadLock_);
      socketThreadCv_.wait(g, [this] { return socketThreadStarted_.load() != 0; });
    } else {
      LINK_LOG("Socket thread could not be started - " << GetLastError());
    }
  }
  // The USB device subscription starts here once the USB path exists.
  return 0;
}

void KestraClientImpl::Stop() {
  running_ = 0;
  if (socketThread_) {
    if (socketThreadStarted_) CloseClientSocket(true);
    if (stopEvent_) SetEvent(stopEvent_);
    WaitForThreadEnd(socketThread_);
    CloseHandle(socketThread_);
    socketThread_ = nullptr;
  }
}

void KestraClientImpl::Disconnect() {
  if (!connected_) return;
  CloseClientSocket(true);
}

// --- sending and closing -------------------------------------------------------------

bool KestraClientImpl::SendCommand(const BYTE* data, int length, int tag) {
  LINK_LOG("[OUT] - " << tag);
  if (!data || length <= 0) return false;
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

void KestraClientImpl::CloseClientSocket(bool sendBye) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(socketLock_);
    if (clientSocket_ == INVALID_SOCKET) return;
    generation = socketGeneration_;
  }
  if (sendBye) {
    if (connected_) {
      const ControlMessage bye = MakeByeMessage();
      SendCommand(bye.data(), static_cast<int>(bye.size), static_cast<int>(bye.tag));
    }
    PauseAtLeast(kByePauseMs);
  }
  if (OnSocketThread()) {
    CloseOwnClientSocket();
    return;
  }
  // Only the socket thread closes its socket: ask it to, unless the socket
  // meant here has already gone and another connection took its place.
  std::lock_guard<std::mutex> g(socketLock_);
  if (clientSocket_ != INVALID_SOCKET && socketGeneration_ == generation) SetEvent(dropEvent_);
}

bool KestraClientImpl::OnSocketThread() const {
  return socketThreadId_.load() != 0 && socketThreadId_.load() == GetCurrentThreadId();
}

// --- operations of the user interface ------------------------------------------------

void KestraClientImpl::SetDecoderMode(int mode) {
  if (!media_ || mode == media_->GetDecoderMode()) return;
  media_->SetRequestedDecoderMode(mode);
  // A connected phone is dropped without Bye; it reconnects with the new mode.
  if (connected_) CloseClientSocket(false);
}

int KestraClientImpl::GetDecoderMode() { return media_ ? media_->GetDecoderMode() : 0; }

void KestraClientImpl::SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) {
  if (media_) media_->SetAudioOutput(endpointId ? endpointId : L"", mute, auvraSelection);
  if (connected_) CloseClientSocket(false);
}

void KestraClientImpl::PushIdleFrame(const BYTE* pixels, int width, int height, int stride) {
  if (media_) media_->PushFrame(pixels, width, height, stride);
}

void KestraClientImpl::GetVideoSize(int* width, int* height) {
  if (connected_ && media_) {
    const MediaFormat f = media_->Format();
    if (width) *width = f.width;
    if (height) *height = f.height;
    return;
  }
  int w = 0, h = 0;
  if (camera_) camera_->GetVideoSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

bool KestraClientImpl::IsCameraInUse() { return camera_ && camera_->IsCameraInUse(); }

bool KestraClientImpl::HasAudio() { return connected_ && media_ && media_->Format().audioSampleRate > 0; }

bool KestraClientImpl::IsUsbConnection() { return false; }

void KestraClientImpl::SetDeviceNameCallback(DeviceNameCallback callback) {
  std::lock_guard<std::mutex> g(callbackLock_);
  deviceNameCallback_ = std::move(callback);
}

void KestraClientImpl::SetConnectedCallback(ConnectedCallback callback) {
  std::lock_guard<std::mutex> g(callbackLock_);
  connectedCallback_ = std::move(callback);
}

void KestraClientImpl::SetProtocolErrorCallback(ProtocolErrorCallback callback) {
  std::lock_guard<std::mutex> g(callbackLock_);
  protocolErrorCallback_ = std::move(callback);
}

void KestraClientImpl::SetPhoneCommandCallback(PhoneCommandCallback callback) {
  std::lock_guard<std::mutex> g(callbackLock_);
  phoneCommandCallback_ = std::move(callback);
}

bool KestraClientImpl::SetFocusPoint(float x, float y) {
  const ControlMessage m = MakeFocusPointMessage(x, y);
  return SendCommand(m.data(), static_cast<int>(m.size), static_cast<int>(m.tag));
}

bool KestraClientImpl::ZoomIn() {
  const ControlMessage m = MakeZoomInMessage();
  return SendCommand(m.data(), static_cast<int>(m.size), static_cast<int>(m.tag));
}

bool KestraClientImpl::ZoomOut() {
  const ControlMessage m = MakeZoomOutMessage();
  return SendCommand(m.data(), static_cast<int>(m.size), static_cast<int>(m.tag));
}

void KestraClientImpl::Snapshot(const std::wstring& path) {
  if (media_) media_->Snapshot(path);
}

bool KestraClientImpl::StartRecord(const std::wstring& path) {
  if (!connected_ || !media_) return false;
  return media_->StartRecord(path);
}

void KestraClientImpl::StopRecord() {
  if (media_) media_->StopRecord();
}

void KestraClientImpl::SetNotifyWindow(HWND window) {
  if (camera_) camera_->SetNotifyWindow(window);
}

bool KestraClientImpl::SendPhoneSettings() {
  ControlMessage settings;
  bool sendSettings = false;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    if (settingsChanged_) {
      settings = MakeSettingsMessage(PhoneSettings::FromBytes(phoneSettings_));
      sendSettings = true;
      settingsChanged_ = false;
    }
  }
  if (sendSettings) SendCommand(settings.data(), static_cast<int>(settings.size), static_cast<int>(settings.tag));
  const ControlMessage start = MakeStartMessage();
  return SendCommand(start.data(), static_cast<int>(start.size), static_cast<int>(start.tag));
}

void KestraClientImpl::GetPhoneSettings(BYTE settings[7]) {
  std::lock_guard<std::mutex> g(settingsLock_);
  std::memcpy(settings, phoneSettings_, kPhoneSettingsSize);
  settingsChanged_ = false;
}

void KestraClientImpl::SetPhoneSettings(const BYTE settings[7]) {
  std::lock_guard<std::mutex> g(settingsLock_);
  if (std::memcmp(settings, phoneSettings_, kPhoneSettingsSize) != 0) settingsChanged_ = true;
  std::memcpy(phoneSettings_, settings, kPhoneSettingsSize);
}

// --- callbacks ------------------------------------------------------------------------

void KestraClientImpl::CallDeviceName(const wchar_t* name) {
  DeviceNameCallback cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    cb = deviceNameCallback_;
  }
  if (cb) cb(name);
}

void KestraClientImpl::CallConnected(bool connected) {
  ConnectedCallback cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    cb = connectedCallback_;
  }
  if (cb) cb(connected);
}

void KestraClientImpl::CallProtocolError(int ours, int theirs) {
  ProtocolErrorCallback cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    cb = protocolErrorCallback_;
  }
  if (cb) cb(ours, theirs);
}

void KestraClientImpl::CallPhoneCommand(int word) {
  PhoneCommandCallback cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    cb = phoneCommandCallback_;
  }
  if (cb) cb(word);
}
