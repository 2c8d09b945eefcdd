// Helpers of the USB tests: the service address for the calls under test,
// a recorder of device events, fake devices, and a stand-in phone port that
// echoes (or reads nothing).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbmux/usbmux_client.h"
#include "tests/doubles/fakeusbmuxd/fake_usbmuxd.h"
#include "tests/link/link_test_support.h"

// Points USBMUXD_SOCKET_ADDRESS somewhere for the lifetime of the object.
class ScopedServiceAddress {
public:
  ScopedServiceAddress() {
    char old[256];
    const DWORD n = GetEnvironmentVariableA("USBMUXD_SOCKET_ADDRESS", old, sizeof old);
    had_ = n > 0 && n < sizeof old;
    if (had_) old_ = old;
  }
  ~ScopedServiceAddress() { SetEnvironmentVariableA("USBMUXD_SOCKET_ADDRESS", had_ ? old_.c_str() : nullptr); }
  void Set(const std::string& address) { SetEnvironmentVariableA("USBMUXD_SOCKET_ADDRESS", address.c_str()); }

private:
  bool had_ = false;
  std::string old_;
};

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  while (!done()) {
    if (NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A device whose port 5895 is served on 127.0.0.1:`phonePort` (0: nobody
// listens there).
inline FakeDevice MakeFakeDevice(uint32_t handle, uint16_t phonePort, uint32_t productId = 0x12A8) {
  FakeDevice d;
  d.handle = handle;
  d.productId = productId;
  d.udid = "00008030-00000000000000" + std::to_string(handle);
  if (phonePort) d.ports[5895] = phonePort;
  return d;
}

// Records the events of a subscription (its context is the log).
class EventLog {
public:
  static void Handler(const UsbmuxEvent* event, void* self) {
    auto* log = static_cast<EventLog*>(self);
    std::lock_guard<std::mutex> g(log->lock_);
    log->events_.push_back(*event);
    log->changed_.notify_all();
  }
  bool WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return events_.size() >= count; });
  }
  std::vector<UsbmuxEvent> Events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }

private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<UsbmuxEvent> events_;
};

// A phone port on 127.0.0.1 that echoes what it receives, or (reads =
// false) accepts and reads nothing. One connection at a time.
class EchoPhone {
public:
  explicit EchoPhone(bool reads = true) : reads_(reads) {
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(0);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    int len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoPhone() {
    stop_ = true;
    thread_.join();
    closesocket(listen_);
  }
  uint16_t Port() const { return port_; }

private:
  static bool Readable(SOCKET s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {0, ms * 1000};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
  }
  void Run() {
    while (!stop_) {
      if (!Readable(listen_, 50)) continue;
      SOCKET c = accept(listen_, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      char buf[4096];
      while (!stop_) {
        if (!reads_ || !Readable(c, 50)) {
          if (!reads_) Sleep(50);
          continue;
        }
        const int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        send(c, buf, n, 0);
      }
      closesocket(c);
    }
  }

  SocketsUp sockets_;
  bool reads_;
  SOCKET listen_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
