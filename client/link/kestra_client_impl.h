// `KestraClientImpl`: the phone-link client behind `IKestraClient`. It owns
// the Wi-Fi server (`WifiServer`, wifi_server.h) and the USB connection
// (`UsbConnection`, usb_connection.h) and starts the discovery endpoint, holds the media sink and the camera transport, keeps the phone
// settings, and reports through the four callbacks.
//
// Threads and ownership
//   - The user-interface thread calls every interface operation.
//   - Each connection of the client (the Wi-Fi server's socket thread; the
//     USB connection beside it) serves one phone at a time with the client's
//     shared steps: the handshake (`RetriveStartInformation`, whatever the
//     transport), the hand-over of media messages (`ProcessMediaMessage`),
//     the callbacks, Bonjour's withdrawal while serving, and the Bye.
//   - The connection lock is held by the serving thread for the whole of a
//     connection, from the accept to the stop of the media sink. The serving
//     connection is recorded with it (`Serving`), and every message to the
//     phone goes out on that connection only.
//   - A USB phone takes over whenever no phone is being served: its claim
//     (`ClaimForUsb`) and the completion of a Wi-Fi handshake exclude each
//     other, so a Wi-Fi phone is either dropped before it is served or kept.
//   - Callbacks are replaced under a lock and called on a copy, never with a
//     lock held.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "client/link/handshake_receiver.h"
#include "client/link/kestra_client.h"
#include "client/link/media_sink.h"
#include "client/link/protocol.h"
#include "client/link/usb_connection.h"
#include "client/link/wifi_server.h"

class KestraClientImpl : public IKestraClient {
public:
  // Pause between a Bye and the close of the connection.
  static constexpr DWORD kByePauseMs = 250;

  // Takes the media sink and the camera transport; the camera transport is
  // opened here (`Opened` tells the result).
  KestraClientImpl(int instanceIndex, int instanceCount, std::unique_ptr<MediaSink> media,
                   std::unique_ptr<CameraTransport> camera);
  // Assumes `Stop` has run.
  ~KestraClientImpl() override;
  KestraClientImpl(const KestraClientImpl&) = delete;
  KestraClientImpl& operator=(const KestraClientImpl&) = delete;

  bool Opened() const { return opened_; }

  // --- IKestraClient -------------------------------------------------------------
  void SetDecoderMode(int mode) override;
  int GetDecoderMode() override;
  int Startup(unsigned port) override;
  void Stop() override;
  void Disconnect() override;
  void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) override;
  void PushIdleFrame(const BYTE* pixels, int width, int height, int stride) override;
  void GetVideoSize(int* width, int* height) override;
  bool IsCameraInUse() override;
  bool HasAudio() override;
  bool IsUsbConnection() override;
  void SetDeviceNameCallback(DeviceNameCallback callback) override;
  void SetConnectedCallback(ConnectedCallback callback) override;
  void SetProtocolErrorCallback(ProtocolErrorCallback callback) override;
  void SetPhoneCommandCallback(PhoneCommandCallback callback) override;
  bool SetFocusPoint(float x, float y) override;
  bool ZoomIn() override;
  bool ZoomOut() override;
  void Snapshot(const std::wstring& path) override;
  bool StartRecord(const std::wstring& path) override;
  void StopRecord() override;
  void SetNotifyWindow(HWND window) override;
  bool SendPhoneSettings() override;
  void GetPhoneSettings(BYTE settings[7]) override;
  void SetPhoneSettings(const BYTE settings[7]) override;

  // --- shared by the connection threads and the operations ---------------------
  // Sends one message on the connection that is serving (or handshaking
  // with) a phone: bare on Wi-Fi, behind its USB frame header on USB. True
  // when all of it went out; false when no connection serves.
  bool SendCommand(const BYTE* data, int length, int tag);
  bool SendCommand(const ControlMessage& message);
  // Ends the Wi-Fi server's client socket (a pending accept or a phone):
  // optionally a Bye (only to a connected phone) and the pause, then the
  // close.
  void CloseClientSocket(bool sendBye) { wifi_.CloseClientSocket(sendBye); }

  // --- state, for the application and tests ------------------------------------
  unsigned ListenPort() const { return wifi_.ListenPort(); }
  bool IsConnected() const { return connected_.load() != 0; }
  bool IsRunning() const { return running_.load() != 0; }
  void SetHandshakeTimeout(DWORD ms) { wifi_.SetHandshakeTimeout(ms); }
  // The subscription to usbmuxd's device events is accepted and open.
  bool IsUsbListening() const { return usb_.IsListening(); }

private:
  // --- shared by the client's connections ----------------------------------------
  friend class WifiServer;
  friend class UsbConnection;

  // The connection that holds the connection lock for a phone.
  enum class Serving { None, Wifi, Usb };
  void SetServing(Serving serving) { serving_ = serving; }
  // The USB thread's claim before it closes the Wi-Fi client socket: false
  // when a phone is being served. While claimed, a Wi-Fi handshake cannot
  // complete; the USB thread releases the claim once it holds the lock.
  bool ClaimForUsb();
  void ReleaseUsbClaim();
  size_t UsbDeviceCount() const { return usb_.DeviceCount(); }

  // The handshake on whichever transport `receiver` reads: Status (answered
  // with Settings when changed, and Start), Settings, then the start
  // information, which ends it. True when the start information was
  // accepted; the phone is then connected and the media sink started.
  bool RetriveStartInformation(HandshakeReceiver& receiver);
  // Reads one media message (header and the payload behind it, all
  // received) and hands it to the media sink by its type; other types are
  // dropped.
  void ProcessMediaMessage(const MediaMessageHeader& header, const BYTE* payload);
  // The start information of the current (or last) connection.
  const StartInformation& CurrentStartInformation() const { return startInformation_; }
  // Around every media loop: several instances withdraw the busy one's
  // advertisement.
  void BonjourStop();
  void BonjourRestart();
  // Bye to a connected phone, then in any case the pause before a close.
  void SendByeAndPause();
  void StopMediaSink();
  void CloseCameraTransport();

  // Callbacks, each called on a copy.
  void CallDeviceName(const wchar_t* name);
  void CallConnected(bool connected);
  void CallProtocolError(int ours, int theirs);
  void CallPhoneCommand(int word);

  const int instanceCount;
  const int instanceIndex;

  std::mutex callbackLock_;
  DeviceNameCallback deviceNameCallback_;
  ConnectedCallback connectedCallback_;
  ProtocolErrorCallback protocolErrorCallback_;
  PhoneCommandCallback phoneCommandCallback_;

  std::atomic<uint8_t> running_{0};
  std::atomic<uint8_t> connected_{0};
  std::mutex connectionLock_;
  std::atomic<Serving> serving_{Serving::None};
  std::mutex claimLock_;  // the USB claim against a handshake's completion
  bool usbClaimed_ = false;
  StartInformation startInformation_;  // of the current connection

  std::unique_ptr<MediaSink> media_;
  std::unique_ptr<CameraTransport> camera_;
  bool opened_ = false;

  std::mutex settingsLock_;
  BYTE phoneSettings_[kPhoneSettingsSize] = {0, 0, 1, 1, 1, 0, 1};
  bool settingsChanged_ = false;

  // Last: they use the members above until their threads have ended.
  UsbConnection usb_{*this};
  WifiServer wifi_{*this};
};
