// `UsbConnection`: the phone link's path to an iPhone on the USB cable,
// owned by `KestraClientImpl` beside the Wi-Fi server. It subscribes to
// usbmuxd's device events (platform/usbmux), keeps the list of attached
// devices, and while the list is not empty runs the USB thread: it connects
// through usbmuxd to port 5895 on a phone, receives the handshake's
// messages for the client's `RetriveStartInformation`, runs the media loop
// (`UsbLoop`) and hands every media message to the client's
// `ProcessMediaMessage`. Every message on this path carries the 16-byte
// USB frame header.
//
// Threads
//   - usbmuxd's monitor thread calls `OnUsbDeviceEvent`: it updates the list
//     and starts the USB thread when none runs. It never waits for the
//     user-interface thread nor for the network.
//   - The USB thread holds the client's connection lock for a whole USB
//     connection, as the Wi-Fi socket thread does for its own, so the two
//     never serve at once. A USB phone takes over whenever no phone is being
//     served: the take-over is claimed atomically against the completion of
//     a Wi-Fi handshake (`KestraClientImpl::ClaimForUsb`), so a Wi-Fi phone
//     that has completed its handshake is never dropped.
//   - The usbmuxd connection is a numbered connection of platform/usbmux:
//     closing it from several threads, or using it after another thread
//     closed it, is harmless.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/link/handshake_receiver.h"
#include "platform/usbmux/usbmux_client.h"

class KestraClientImpl;

class UsbConnection : private HandshakeReceiver {
public:
  // The phone app's port, reached through usbmuxd.
  static constexpr uint16_t kPhonePortOnDevice = 5895;
  // A phone that sends nothing for this long loses its connection.
  static constexpr unsigned kReceiveTimeoutMs = 5000;
  // The USB thread's pause between attempts and after a connection.
  static constexpr DWORD kRetryMs = 1000;
  // How often the USB thread, taking over, looks whether the socket thread
  // has let go of the connection lock.
  static constexpr DWORD kLockPollMs = 50;
  // Largest handshake message read; a frame announcing more ends the
  // handshake (the start information, the longest, has 285 bytes).
  static constexpr uint32_t kMaxHandshakeMessage = 64 * 1024;

  explicit UsbConnection(KestraClientImpl& client);
  // Stops the USB thread and the subscription when they still run.
  ~UsbConnection();
  UsbConnection(const UsbConnection&) = delete;
  UsbConnection& operator=(const UsbConnection&) = delete;

  // Subscribes to usbmuxd's device events; the result of usbmuxd_subscribe.
  int Subscribe();
  // The first, quick step of a stop: pending connects and pauses give up,
  // and the connection is closed without Bye, so that the USB thread lets go
  // of the connection lock at once. The client has cleared its running flag.
  void BeginStop();
  // Ends the USB path: `BeginStop`, the USB thread is waited for
  // (`StopUsbThread`), then the subscription ends.
  void Stop();

  // Opens a usbmuxd connection to the first listed device that accepts one,
  // unless one is open. True when this call opened it.
  bool ConnectUsb();
  // Closes the usbmuxd connection when one is open: optionally the client's
  // Bye and the pause first.
  void CloseUsb(bool sendBye);
  // Waits for the USB thread to end.
  void StopUsbThread();

  // Sends one message behind its USB frame header on the open connection;
  // true when all of it went out.
  bool Send(const BYTE* data, int length, int tag);
  // A usbmuxd connection is open.
  bool IsOpen() const;
  // Devices that usbmuxd lists now.
  size_t DeviceCount() const;
  // The subscription's Listen is accepted by usbmuxd and open now.
  bool IsListening() const;

private:
  static void OnUsbDeviceEvent(const UsbmuxEvent* event, void* self);
  void OnUsbDeviceEvent(const UsbmuxEvent& event);
  static unsigned __stdcall UsbThreadProc(void* self);
  void UsbThread();
  // Starts the USB thread unless one runs; under usbThreadLock_.
  void StartUsbThreadLocked();
  void UsbLoop();
  // Exactly `size` bytes of the open connection, each receive waiting at
  // most kReceiveTimeoutMs; false when the connection ended, failed, went
  // silent or the client stopped.
  bool ReceiveExact(BYTE* data, size_t size, int* error);
  // Waits `ms` unless the client stops.
  void Pause(DWORD ms);
  int Connection() const;

  // HandshakeReceiver: one framed message per call.
  const char* Via() const override { return "USB"; }
  size_t ReceiveHandshakeMessage(uint8_t* buffer, size_t capacity) override;

  KestraClientImpl& client_;

  // The device list, in the order usbmuxd reported the devices.
  mutable std::mutex devicesLock_;
  std::vector<UsbmuxDevice> devices_;

  // The open usbmuxd connection (0: none) and the device it reaches.
  mutable std::mutex connectionLock_;
  int connection_ = 0;
  uint32_t connectedHandle_ = 0;
  std::mutex connectLock_;  // one ConnectUsb at a time (USB and socket threads)

  // The USB thread and its start and stop handshake.
  std::mutex usbThreadLock_;
  std::condition_variable usbThreadCv_;
  HANDLE usbThread_ = nullptr;
  std::atomic<uint8_t> usbThreadStarted_{0};
  bool usbThreadRunning_ = false;  // under usbThreadLock_: until the thread's last step

  std::atomic<bool> stopping_{false};  // cancels pending connects and pauses
  std::mutex pauseLock_;
  std::condition_variable pauseCv_;
  std::atomic<bool> subscribed_{false};
};
