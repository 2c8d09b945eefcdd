// A fake usbmuxd for tests: the service side of the usbmuxd protocol on a
// TCP port of 127.0.0.1, with devices that a test attaches and detaches.
//
//   Listen       Result 0, then Attached for every device, then Attached
//                and Detached as the test attaches and detaches devices
//   ListDevices  the device list
//   Connect      Result 2 for an unknown device; otherwise the fake
//                connects to the TCP endpoint that stands for the asked
//                port of that device (a simulated phone app listening, see
//                tools/phonesim/phone_listener.h): Result 3 when nobody
//                listens there, else Result 0 and from then on the bytes are
//                relayed both ways until either side closes or the device
//                is detached (as when the cable is pulled)
//   other        Result 1
//
// On request it holds Connect requests unanswered (a service that hangs),
// or answers a Listen with bytes of the test's choosing (a hostile service).
//
// Windows Sockets; used in-process by the tests and by the fake_usbmuxd
// program, which the native reference tools and the end-to-end tests talk to.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FakeDevice {
  uint32_t handle = 1;
  uint32_t productId = 0x12A8;
  std::string udid = "00008030-0011223344556677";
  // Device port -> TCP port of 127.0.0.1 that serves it.
  std::map<uint16_t, uint16_t> ports;
};

class FakeUsbmuxd {
public:
  FakeUsbmuxd();
  ~FakeUsbmuxd();
  FakeUsbmuxd(const FakeUsbmuxd&) = delete;
  FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port).
  bool Start(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT", for USBMUXD_SOCKET_ADDRESS.
  std::string Address() const;
  // Closes every connection and joins every thread.
  void Stop();

  // Adds (or replaces) a device and announces it to the listeners.
  void Attach(const FakeDevice& device);
  // Removes a device, announces it, and ends its relayed connections.
  void Detach(uint32_t handle);
  // Ends every Listen connection (a service restart, as the client sees it).
  void DropListeners();

  // Connect requests are left unanswered while set.
  void SetHoldConnects(bool hold) { holdConnects_ = hold; }
  // When set, a Listen request is answered with these bytes instead, and
  // the connection is then closed.
  void SetListenAnswer(std::vector<uint8_t> bytes);

  // What the fake has seen.
  int ListenerCount() const;
  int RelayCount() const;
  std::vector<std::string> Requests() const;  // message types, in order
  // The program name that clients gave, last seen.
  std::string LastProgName() const;

private:
  struct Client;
  void AcceptLoop();
  void Serve(std::shared_ptr<Client> client);
  void Relay(std::shared_ptr<Client> client, SOCKET phone, uint32_t handle);
  bool SendTo(Client& client, const std::vector<uint8_t>& packet);
  void Broadcast(const std::vector<uint8_t>& packet);

  SOCKET listen_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdConnects_{false};
  std::thread acceptThread_;

  mutable std::mutex lock_;
  std::map<uint32_t, FakeDevice> devices_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
  std::string lastProgName_;
  std::vector<uint8_t> listenAnswer_;
  bool listenAnswerSet_ = false;
};
