/*
 * Implements the phone-link client: it holds the Wi-Fi and USB connections, the media sink and the
 * camera transport, and passes the user interface's requests to them. Startup stops any previous
 * run, registers the DNS-SD service on a probed port, starts the Wi-Fi server on that port and
 * subscribes to USB. Both connections share the handshake in RetriveStartInformation, the media
 * dispatch and the callbacks. claimLock_ decides between a USB take-over and a Wi-Fi handshake,
 * settingsLock_ guards the phone settings, and callbackLock_ guards the callbacks.
 */
#include <winsock2.h>

#include "client/link/kestra_client_impl.h"

#include <cstring>

#include "client/link/bonjour_endpoint.h"
#include "client/link/logger.h"
#include "client/link/link_waits.h"

KestraClientImpl::KestraClientImpl(int index, int count, std::unique_ptr<MediaSink> media,
                                   std::unique_ptr<CameraTransport> camera)
    : instanceCount(count), instanceIndex(index), media_(std::move(media)), camera_(std::move(camera)) {
  if (media_) media_->SetInstanceIndex(instanceIndex);
  // opened_ is false when there is no camera transport or it fails to open; construction goes on
  // either way.
  opened_ = camera_ && camera_->Open();
}

KestraClientImpl::~KestraClientImpl() {
  // Stop has run; make sure of it all the same, a running thread uses us.
  Stop();
}

// --- start and stop ---------------------------------------------------------------

int KestraClientImpl::Startup(unsigned port) {
  TAVRO_LOG(">> KestraClientImpl Startup @ 0x" << std::hex << port);
  // Stopping first lets Startup serve as a restart: the previous run's threads end before the
  // endpoint is registered again.
  Stop();

  BonjourEndpoint& endpoint = BonjourEndpoint::Instance();
  endpoint.SetInstances(instanceCount, instanceIndex);
  // With probe set, the port moves to the first bindable TCP port from the requested one, so the
  // Wi-Fi server below is started with endpoint.Port(), not with port.
  endpoint.Register(static_cast<int>(port), true);

  connected_ = 0;
  running_ = 1;
  wifi_.Start(endpoint.Port());
  // The result is the USB subscription's alone; the Wi-Fi start reports nothing here.
  return usb_.Subscribe();
}

// A USB phone's connection is closed first, without Bye, so that the
// socket thread is not kept from the connection lock; a Wi-Fi phone gets its
// Bye; then the USB thread is waited for and the subscription ends.
void KestraClientImpl::Stop() {
  running_ = 0;
  usb_.BeginStop();
  wifi_.Stop();
  usb_.Stop();
}

void KestraClientImpl::Disconnect() {
  // Without a connected phone nothing happens; otherwise both transports are closed with true,
  // which asks for a Bye.
  if (!connected_) return;
  CloseClientSocket(true);
  usb_.CloseUsb(true);
}

// --- sending and closing -------------------------------------------------------------

bool KestraClientImpl::SendCommand(const BYTE* data, int length, int tag) {
  TAVRO_LOG("[OUT] - " << tag);
  // The tag is logged before null data or a length of zero or less is refused.
  if (!data || length <= 0) return false;
  // serving_ picks the transport, and only the USB path also gets the tag; with no transport
  // serving, the send fails.
  switch (serving_.load()) {
    case Serving::Wifi: return wifi_.Send(data, length);
    case Serving::Usb: return usb_.Send(data, length, tag);
    default: return false;
  }
}

bool KestraClientImpl::ClaimForUsb() {
  std::lock_guard<std::mutex> g(claimLock_);
  // The claim is granted only while no phone is connected; RetriveStartInformation checks it under
  // the same lock, so a Wi-Fi handshake that finishes at the same moment is refused rather than
  // both phones connecting.
  if (connected_) return false;
  usbClaimed_ = true;
  return true;
}

void KestraClientImpl::ReleaseUsbClaim() {
  std::lock_guard<std::mutex> g(claimLock_);
  usbClaimed_ = false;
}

bool KestraClientImpl::SendCommand(const ControlMessage& message) {
  return SendCommand(message.data(), static_cast<int>(message.size), static_cast<int>(message.tag));
}

void KestraClientImpl::SendByeAndPause() {
  if (connected_) SendCommand(MakeByeMessage());
  // The pause follows even when no Bye was sent, so callers always wait at least kByePauseMs.
  PauseAtLeast(kByePauseMs);
}

// --- operations of the user interface ------------------------------------------------

void KestraClientImpl::SetDecoderMode(int mode) {
  // A missing media sink or an unchanged mode does nothing, so a repeated request drops no phone.
  if (!media_ || mode == media_->GetDecoderMode()) return;
  media_->SetRequestedDecoderMode(mode);
  // A connected phone is dropped without Bye; it reconnects with the new mode.
  if (connected_) {
    CloseClientSocket(false);
    usb_.CloseUsb(false);
  }
}

int KestraClientImpl::GetDecoderMode() { return media_ ? media_->GetDecoderMode() : 0; }

void KestraClientImpl::SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) {
  if (media_) media_->SetAudioOutput(endpointId ? endpointId : L"", mute, auvraSelection);
  // Unlike the decoder mode there is no comparison: every call, even with the same output, drops a
  // connected phone without Bye.
  if (connected_) {
    CloseClientSocket(false);
    usb_.CloseUsb(false);
  }
}

void KestraClientImpl::PushIdleFrame(const BYTE* pixels, int width, int height, int stride) {
  if (media_) media_->PushFrame(pixels, width, height, stride);
}

void KestraClientImpl::GetVideoSize(int* width, int* height) {
  // While connected the size is the media sink's format; otherwise it is the camera transport's,
  // or 0 x 0 without one. Null out-pointers are skipped.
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

// Audio is reported only for a connected phone whose format has a positive sample rate.
bool KestraClientImpl::HasAudio() { return connected_ && media_ && media_->Format().audioSampleRate > 0; }

bool KestraClientImpl::IsUsbConnection() { return usb_.IsOpen(); }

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

bool KestraClientImpl::SetFocusPoint(float x, float y) { return SendCommand(MakeFocusPointMessage(x, y)); }

bool KestraClientImpl::ZoomIn() { return SendCommand(MakeZoomInMessage()); }

bool KestraClientImpl::ZoomOut() { return SendCommand(MakeZoomOutMessage()); }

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
    // The message is built under settingsLock_ but sent after the lock is released, and clearing
    // the flag here means one change is sent once.
    if (settingsChanged_) {
      settings = MakeSettingsMessage(PhoneSettings::FromBytes(phoneSettings_));
      sendSettings = true;
      settingsChanged_ = false;
    }
  }
  if (sendSettings) SendCommand(settings);
  const ControlMessage start = MakeStartMessage();
  // Start is sent whether or not Settings went before it, and the result is Start's alone.
  return SendCommand(start);
}

void KestraClientImpl::GetPhoneSettings(BYTE settings[7]) {
  std::lock_guard<std::mutex> g(settingsLock_);
  std::memcpy(settings, phoneSettings_, kPhoneSettingsSize);
  // Reading also clears settingsChanged_, so no Settings is sent until a later SetPhoneSettings
  // brings a difference.
  settingsChanged_ = false;
}

void KestraClientImpl::SetPhoneSettings(const BYTE settings[7]) {
  std::lock_guard<std::mutex> g(settingsLock_);
  // Only a real difference sets the flag; an equal copy leaves an earlier pending change pending.
  if (std::memcmp(settings, phoneSettings_, kPhoneSettingsSize) != 0) settingsChanged_ = true;
  std::memcpy(phoneSettings_, settings, kPhoneSettingsSize);
}

// --- shared by the connections ---------------------------------------------------------

bool KestraClientImpl::RetriveStartInformation(HandshakeReceiver& receiver) {
  TAVRO_LOG(">> RetriveStartInformation via " << receiver.Via());
  // One buffer for the whole handshake, zeroed once; every message is read
  // to its start.
  BYTE buffer[kStartInformationSize];
  std::memset(buffer, 0, sizeof buffer);
  for (;;) {
    // A size of 0 (end, failure or timeout) ends the handshake; any other size is one whole
    // message at the buffer's start.
    const size_t size = receiver.ReceiveHandshakeMessage(buffer, sizeof buffer);
    if (size == 0) return false;
    const HandshakeMessage m = ReadHandshakeMessage(buffer, size);
    switch (m.kind) {
      case HandshakeMessageKind::Status: {
        TAVRO_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        // One decision may both send Settings and Start and report a protocol error.
        const StatusDecision d = DecideOnStatus(m.version);
        if (d.sendStart) {
          TAVRO_LOG("Good to go, let's rock!");
          SendPhoneSettings();
        }
        if (d.protocolError) CallProtocolError(kProtocolVersion, m.version);
        break;
      }
      case HandshakeMessageKind::Settings: {
        TAVRO_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        std::lock_guard<std::mutex> g(settingsLock_);
        // The phone's own settings replace the stored ones without setting settingsChanged_, so
        // they are not sent back unchanged.
        m.settings.ToBytes(phoneSettings_);
        break;
      }
      case HandshakeMessageKind::OtherControl:
        TAVRO_LOG("[IN]  - 0x" << std::hex << static_cast<int>(m.code));
        break;
      case HandshakeMessageKind::StartInformation: {
        const StartInformation& info = m.start;
        TAVRO_LOG("[IN]  - 0x12, " << WideToAnsi(info.deviceName) << ", " << info.width << " x " << info.height
                                  << ", " << (info.audioChannels & 0xFFFF));
        // A start information that was not accepted ends the handshake as failed.
        if (!m.startAccepted) return false;
        startInformation_ = info;
        {
          // A USB phone that claimed the take-over wins over a Wi-Fi phone
          // that completes its handshake now.
          std::lock_guard<std::mutex> g(claimLock_);
          // A claim refuses this handshake unless serving_ is already Usb.
          if (usbClaimed_ && serving_ != Serving::Usb) {
            TAVRO_LOG("### Wi-Fi handshake refused: USB takes over");
            return false;
          }
          // connected_ is set under claimLock_, so either ClaimForUsb sees this connection or its
          // claim was seen just above.
          connected_ = 1;
        }
        // The media sink starts and the name is reported only after connected_ is set; the name
        // points into startInformation_.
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

// The message is read here, once, and handed on parsed.
void KestraClientImpl::ProcessMediaMessage(const MediaMessageHeader& header, const BYTE* payload) {
  if (!media_) return;
  // Messages other than video and audio are dropped here.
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
  // With fewer than two instances the registration is left in place; only several copies take
  // their advertisement down and back up.
  if (instanceCount < 2) return;
  TAVRO_LOG("Bonjour stop");
  BonjourEndpoint::Instance().Unregister();
}

void KestraClientImpl::BonjourRestart() {
  if (instanceCount < 2) return;
  TAVRO_LOG("Bonjour restart");
  BonjourEndpoint& endpoint = BonjourEndpoint::Instance();
  // Re-registering without a probe keeps the advertised port equal to the one the Wi-Fi server
  // already listens on.
  endpoint.Register(static_cast<int>(endpoint.Port()), false);
}

void KestraClientImpl::StopMediaSink() {
  if (media_) media_->Stop();
}

void KestraClientImpl::CloseCameraTransport() {
  if (camera_) camera_->Close();
}

// --- callbacks ------------------------------------------------------------------------

void KestraClientImpl::CallDeviceName(const wchar_t* name) {
  DeviceNameCallback cb;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    // The callback is copied under the lock and called unlocked, so a callback that replaces
    // callbacks does not block on callbackLock_.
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

// The handshake passes kProtocolVersion as ours and the phone's version as theirs.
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
