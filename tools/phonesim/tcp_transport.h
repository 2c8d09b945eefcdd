// TCP transport of the phone simulator (Windows Sockets): the Wi-Fi way a
// phone reaches the client, as a `PhoneTransport`. The socket is
// non-blocking underneath so that Cancel ends a send or receive that waits on
// a silent or stalled peer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/phonesim/phone_sim.h"

class TcpTransport : public PhoneTransport {
public:
  // Connects to host:port (IPv4), retrying every 100 ms for up to
  // `timeoutMs` while nobody listens. Null on failure, with `error` set.
  static std::unique_ptr<TcpTransport> Connect(const std::string& host, uint16_t port, int timeoutMs,
                                               std::string* error);
  // Takes over a connected socket (an accepted one: the phone's side of a
  // connection that usbmuxd opened to the phone's port).
  static std::unique_ptr<TcpTransport> Adopt(uintptr_t socket);
  ~TcpTransport() override;

  bool Send(const uint8_t* data, size_t size) override;
  long Receive(uint8_t* data, size_t size, int timeoutMs) override;
  void ShutdownSend() override;
  void Cancel() override;

private:
  explicit TcpTransport(uintptr_t socket) : socket_(socket) {}
  uintptr_t socket_;
  std::atomic<bool> cancelled_{false};
};
