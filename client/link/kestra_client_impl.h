// `KestraClientImpl`: the phone-link client behind `IKestraClient`. It owns
// the Wi-Fi server and its socket thread, starts the discovery endpoint,
// holds the media sink and the camera transport, keeps the phone settings,
// and reports through the four callbacks.
//
// Threads and ownership
//   - The user-interface thread calls every interface operation.
//   - The socket thread (kestra_client_wifi.cpp) listens, accepts one phone
//     at a time, runs the handshake and the media loop, and calls the
//     callbacks. It owns the listening socket and the client socket: it alone
//     creates and closes them. Other threads that want the connection to end
//     (`Stop`, `Disconnect`, a changed decoder mode or audio output) may send
//     on the client socket under its lock, and then ask the socket thread to
//     close it; every wait of the socket thread also watches that request and
//     the stop event, so a pending accept or a blocked receive ends at once.
//   - The connection lock is held by the serving thread for the whole of a
//     connection, from the accept to the stop of the media sink.
//   - Callbacks are replaced under a lock and called on a copy, never with a
//     lock held. `Stop` keeps serving messages sent to the calling thread
//     while it waits, so a callback that waits for the user-interface thread
//     cannot hold it up.
#pragma once

#include <winsock2.h>
#include <mswsock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "client/link/kestra_client.h"
#include "client/link/media_sink.h"
#include "client/link/protocol.h"

class KestraClientImpl : public IKestraClient {
public:
  // How long a phone may take from its connection to a complete start
  // information.
  static constexpr DWORD kDefaultHandshakeTimeoutMs = 15000;
  // Smallest receive buffer of a connection, whatever picture is announced:
  // the media messages of a tiny picture still carry its parameter sets and
  // coded frames.
  static constexpr size_t kMinReceiveBuffer = 64 * 1024;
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
  // Sends one message (bare on Wi-Fi); true when all of it went out.
  bool SendCommand(const BYTE* data, int length, int tag);
  // Ends the client socket (a pending accept or a phone): optionally a Bye
  // (only to a connected phone) and the pause, then the close. On the socket
  // thread the socket is closed here; elsewhere the socket thread is asked to.
  void CloseClientSocket(bool sendBye);

  // --- state, for the application and tests ------------------------------------
  unsigned ListenPort() const { return listenPort_.load(); }
  bool IsConnected() const { return connected_.load() != 0; }
  bool IsRunning() const { return running_.load() != 0; }
  void SetHandshakeTimeout(DWORD ms) { handshakeTimeoutMs_ = ms; }

private:
  enum class Io { Ok, Closed, Failed, Cancelled, TimedOut };

  // Socket thread (kestra_client_wifi.cpp).
  static unsigned __stdcall SocketThreadProc(void* self);
  void SocketThread();
  bool InitNetwork();
  bool CreateListenSocket();
  bool AcceptConnection();
  bool RetriveStartInformation();
  void NetLoop();
  // Reads one media message (header and the payload behind it) and hands it
  // to the media sink by its type; other types are dropped.
  void ProcessMediaMessage(const MediaMessageHeader& header, const BYTE* payload);
  void BonjourStop();
  void BonjourRestart();
  void SocketCleanup();
  // Receives exactly `size` bytes on the client socket unless the
  // connection ends, the deadline (a GetTickCount64 value, 0 for none)
  // passes, or the socket thread is asked to drop the connection.
  Io ReceiveExact(BYTE* data, size_t size, ULONGLONG deadline, size_t* received, int* error);
  // Takes the bytes already queued on the client socket, at most `size`.
  size_t ReceiveQueued(BYTE* data, size_t size);
  bool DropRequested() const;
  void CloseOwnClientSocket();
  bool OnSocketThread() const;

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

  // Socket thread and its start handshake.
  HANDLE socketThread_ = nullptr;
  std::atomic<DWORD> socketThreadId_{0};
  std::atomic<uint8_t> socketThreadStarted_{0};
  std::mutex socketThreadLock_;
  std::condition_variable socketThreadCv_;

  std::atomic<uint8_t> running_{0};
  std::atomic<uint8_t> connected_{0};
  std::mutex connectionLock_;

  // Wi-Fi state; the sockets belong to the socket thread.
  std::atomic<unsigned> listenPort_{0};
  SOCKET listenSocket_ = INVALID_SOCKET;
  LPFN_ACCEPTEX acceptEx_ = nullptr;
  bool wsaStarted_ = false;
  std::mutex socketLock_;  // guards clientSocket_ and socketGeneration_
  SOCKET clientSocket_ = INVALID_SOCKET;
  uint64_t socketGeneration_ = 0;
  HANDLE dropEvent_ = nullptr;  // manual reset: close the client socket
  HANDLE stopEvent_ = nullptr;  // manual reset: the client is stopping
  HANDLE ioEvent_ = nullptr;    // the socket thread's overlapped operations
  std::atomic<DWORD> handshakeTimeoutMs_{kDefaultHandshakeTimeoutMs};
  StartInformation startInformation_;  // of the current connection

  std::unique_ptr<MediaSink> media_;
  std::unique_ptr<CameraTransport> camera_;
  bool opened_ = false;

  std::mutex settingsLock_;
  BYTE phoneSettings_[kPhoneSettingsSize] = {0, 0, 1, 1, 1, 0, 1};
  bool settingsChanged_ = false;
};
