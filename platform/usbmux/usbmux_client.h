// Our usbmuxd client: the calls by which the phone link reaches an iPhone
// on the USB cable through the usbmuxd service (Apple Mobile Device Service
// on Windows), speaking the protocol of usbmux_protocol.h over TCP.
//
// The service is looked for at 127.0.0.1:27015, or at the "host:port" that
// the environment variable USBMUXD_SOCKET_ADDRESS names (the same variable
// the reference client library reads; tests point it at a fake or at a
// bridged daemon). It is read at every call.
//
// Offers
//   usbmuxd_subscribe / usbmuxd_unsubscribe   device events, on a monitor
//       thread of this module: one Listen connection, kept open, re-opened
//       every second while the service is away
//   usbmuxd_get_device_list                   the attached devices, once
//   usbmuxd_connect / usbmuxd_disconnect      a connection to a TCP port on
//       a device, tunnelled through the service
//   usbmuxd_send / usbmuxd_recv_timeout       bytes over such a connection
//
// Connections are numbered (never a socket value, never reused in the
// process), so that a connection closed by one thread and used or closed
// again by another gives an error instead of touching a socket that
// another connection has meanwhile been given. usbmuxd_disconnect ends
// pending sends and receives on that connection at once.
//
// Every call returns 0 (or a count or a connection number) on success and
// one of the negative UsbmuxError codes on failure; callers test for < 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/usbmux/usbmux_protocol.h"

enum UsbmuxError : int {
  kUsbmuxErrFailed = -1,     // the system refused (no socket, no thread)
  kUsbmuxErrNoDaemon = -2,   // the service cannot be reached
  kUsbmuxErrProtocol = -3,   // the service answered something malformed
  kUsbmuxErrNoDevice = -4,   // no such device
  kUsbmuxErrRefused = -5,    // nobody listens on that port of the device
  kUsbmuxErrTimedOut = -6,   // nothing arrived in time
  kUsbmuxErrClosed = -7,     // the connection ended (peer, unplug or disconnect)
  kUsbmuxErrInvalid = -8,    // unknown connection number or bad argument
  kUsbmuxErrCancelled = -9,  // the caller's cancel flag was raised
};

// Device events, as the handler receives them.
enum UsbmuxEventType : int {
  kUsbmuxDeviceAdded = 1,
  kUsbmuxDeviceRemoved = 2,
  kUsbmuxDevicePaired = 3,
};

struct UsbmuxEvent {
  int event = 0;  // UsbmuxEventType
  UsbmuxDevice device;
};

// Called on the monitor thread, one event at a time. A removal carries the
// record that came with the device's arrival. The handler must not call
// usbmuxd_unsubscribe for its own subscription.
using UsbmuxEventCallback = void (*)(const UsbmuxEvent* event, void* userData);

// Starts a subscription for `userData` (one per value): 0, or
// kUsbmuxErrInvalid (no callback, or already subscribed) or kUsbmuxErrFailed
// (no thread). The service need not be there yet.
int usbmuxd_subscribe(UsbmuxEventCallback callback, void* userData);
// Ends the subscription of `userData` and returns when its monitor thread
// has ended; no handler call follows. 0, or kUsbmuxErrInvalid when there was
// none.
int usbmuxd_unsubscribe(void* userData);
// Whether the subscription of `userData` has its Listen accepted by the
// service and open now (for diagnostics and tests).
bool usbmuxd_subscription_listening(void* userData);

// The devices attached now: their count, or a negative error.
int usbmuxd_get_device_list(std::vector<UsbmuxDevice>* devices);

// A connection to `port` on the device `handle`: its number (> 0), or a
// negative error. Waits at most kUsbmuxConnectTimeoutMs for the service, and
// gives up with kUsbmuxErrCancelled soon after `*cancel` becomes true.
constexpr unsigned kUsbmuxConnectTimeoutMs = 5000;
int usbmuxd_connect(uint32_t handle, uint16_t port, const std::atomic<bool>* cancel = nullptr);
// Closes the connection; pending calls on it end with kUsbmuxErrClosed.
// Closing a connection twice is harmless (the second gives kUsbmuxErrInvalid).
int usbmuxd_disconnect(int connection);

// Sends all `size` bytes: 0 only when every byte went out; otherwise a
// negative error with `*sent` the bytes that did. A peer that takes nothing
// more for kUsbmuxSendTimeoutMs ends the send with kUsbmuxErrTimedOut.
constexpr unsigned kUsbmuxSendTimeoutMs = 5000;
int usbmuxd_send(int connection, const void* data, uint32_t size, uint32_t* sent);
// One receive of at most `size` bytes, waiting at most `timeoutMs`: 0 with
// `*received` > 0, or kUsbmuxErrTimedOut, kUsbmuxErrClosed or another
// negative error with `*received` 0.
int usbmuxd_recv_timeout(int connection, void* data, uint32_t size, uint32_t* received, unsigned timeoutMs);
