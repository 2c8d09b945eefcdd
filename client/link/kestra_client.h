// The phone-link client as the application sees it: `IKestraClient` and the
// four callbacks by which the link reports. The application makes the client
// with `CreateKestraClient` (client/app/hub/create_kestra_client.h), where the
// link gets its media side.
//
// The application makes the one client at start-up, gives it the decoder
// mode, the audio output and its callbacks, and calls `Startup` with 5895
// plus the instance index. At exit it clears the notify window, replaces the
// callbacks by empty ones, calls `Stop` and deletes the client.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The phone's name after a successful handshake (valid only during the
// call); null when a connection ends and before every Wi-Fi accept.
using DeviceNameCallback = std::function<void(const wchar_t*)>;
// true after a successful handshake; false when a connection ends and before
// every Wi-Fi accept.
using ConnectedCallback = std::function<void(bool)>;
// (8, the phone's protocol version) when they differ.
using ProtocolErrorCallback = std::function<void(int, int)>;
// The command word of a phone command in the media phase.
using PhoneCommandCallback = std::function<void(int)>;

class IKestraClient {
public:
  virtual ~IKestraClient() = default;

  virtual void SetDecoderMode(int mode) = 0;
  virtual int GetDecoderMode() = 0;
  // Starts serving phones; the Wi-Fi server listens on the first free port
  // from `port` on. Returns the result of the USB subscription (0 when none).
  virtual int Startup(unsigned port) = 0;
  // Sends Bye to a connected Wi-Fi phone and stops every thread of the link.
  virtual void Stop() = 0;
  // Ends the current phone connection with a Bye.
  virtual void Disconnect() = 0;
  virtual void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) = 0;
  // One 24-bit RGB picture for the virtual camera while no phone is connected.
  virtual void PushIdleFrame(const BYTE* pixels, int width, int height, int stride) = 0;
  virtual void GetVideoSize(int* width, int* height) = 0;
  virtual bool IsCameraInUse() = 0;
  virtual bool HasAudio() = 0;
  virtual bool IsUsbConnection() = 0;
  virtual void SetDeviceNameCallback(DeviceNameCallback callback) = 0;
  virtual void SetConnectedCallback(ConnectedCallback callback) = 0;
  virtual void SetProtocolErrorCallback(ProtocolErrorCallback callback) = 0;
  virtual void SetPhoneCommandCallback(PhoneCommandCallback callback) = 0;
  // x and y: fractions 0..1 of the picture.
  virtual bool SetFocusPoint(float x, float y) = 0;
  virtual bool ZoomIn() = 0;
  virtual bool ZoomOut() = 0;
  virtual void Snapshot(const std::wstring& path) = 0;
  virtual bool StartRecord(const std::wstring& path) = 0;
  virtual void StopRecord() = 0;
  virtual void SetNotifyWindow(HWND window) = 0;
  // Settings (when changed) and Start to the phone, during the handshake.
  virtual bool SendPhoneSettings() = 0;
  virtual void GetPhoneSettings(BYTE settings[7]) = 0;
  virtual void SetPhoneSettings(const BYTE settings[7]) = 0;
};
