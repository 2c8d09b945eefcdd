// A simulated iPhone app for the USB tests: it listens where the fake
// usbmuxd relays a device's port 5895 and plays the phone simulator on each
// connection it accepts.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/usb/usb_test_support.h"
#include "tools/phonesim/phone_listener.h"
#include "tools/phonesim/phone_sim.h"

// An iPhone app behind the fake usbmuxd: it listens on its port and plays
// `clip` on one connection after another with the next of the given
// options (the last one repeats). What the client sent is kept, frame tags
// included.
class UsbPhone {
public:
  UsbPhone(std::vector<PhoneSimOptions> plays, const FlvClip* clip)
      : listener_(0), clip_(clip), plays_(plays.begin(), plays.end()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~UsbPhone() {
    listener_.Cancel();
    Stop();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  void Stop() {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    if (sim_) sim_->Stop();
  }
  int Connections() const { return connections_; }
  std::vector<PhoneSimResult> Results() const {
    std::lock_guard<std::mutex> g(lock_);
    return results_;
  }
  std::vector<ClientMessage> Received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  bool WaitReceived(const std::string& name, int timeoutMs) const {
    return WaitUntil(
        [&] {
          for (const ClientMessage& m : Received())
            if (ClientMessageName(m) == name) return true;
          return false;
        },
        timeoutMs);
  }
  bool WaitResults(size_t count, int timeoutMs) const {
    return WaitUntil([&] { return Results().size() >= count; }, timeoutMs);
  }

private:
  void Run() {
    for (;;) {
      std::unique_ptr<TcpTransport> t = listener_.Accept(-1);
      if (!t) return;
      ++connections_;
      PhoneSimOptions o;
      {
        std::lock_guard<std::mutex> g(lock_);
        o = plays_.front();
        if (plays_.size() > 1) plays_.pop_front();
      }
      PhoneSim sim(o, clip_);
      sim.SetControlSink([this](const ClientMessage& m) {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(m);
      });
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_) return;
        sim_ = &sim;
      }
      const PhoneSimResult r = sim.Run(*t);
      std::lock_guard<std::mutex> g(lock_);
      sim_ = nullptr;
      results_.push_back(r);
    }
  }

  PhoneListener listener_;
  const FlvClip* clip_;
  mutable std::mutex lock_;
  std::deque<PhoneSimOptions> plays_;
  PhoneSim* sim_ = nullptr;
  bool stopped_ = false;
  std::atomic<int> connections_{0};
  std::vector<PhoneSimResult> results_;
  std::vector<ClientMessage> received_;
  std::thread thread_;
};
