// The phone app's end of a USB connection. On the cable the client does not
// reach the phone directly: it asks usbmuxd to connect to TCP port 5895 on
// the phone, where the app listens. A simulated phone behind a (fake)
// usbmuxd therefore listens too: usbmuxd relays each connection it is asked
// for to this listener, and the accepted socket becomes the simulator's
// transport, played with USB framing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/phonesim/tcp_transport.h"

class PhoneListener {
public:
  // Listens on 127.0.0.1:`port` (0: any free port). Check `Listening`.
  explicit PhoneListener(uint16_t port);
  ~PhoneListener();
  PhoneListener(const PhoneListener&) = delete;
  PhoneListener& operator=(const PhoneListener&) = delete;

  bool Listening() const;
  uint16_t Port() const { return port_; }
  // The next connection, waiting at most `timeoutMs` (< 0: until Cancel);
  // null on time-out, Cancel or failure.
  std::unique_ptr<TcpTransport> Accept(int timeoutMs);
  // Ends a pending and every later Accept. Any thread.
  void Cancel() { cancelled_ = true; }

private:
  uintptr_t socket_;
  uint16_t port_ = 0;
  std::atomic<bool> cancelled_{false};
};
