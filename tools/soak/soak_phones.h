// The phones of the soak: round after round, a few hostile phones from a
// table (faults of the phone simulator, garbage, a mangled handshake,
// connections dropped at once or mid-handshake), then one good phone that
// streams a clip with commands until the round is over and then leaves (a
// Bye, a dropped connection or, on the cable, a detached device). The rounds
// go over Wi-Fi (the client's TCP port) and over USB (a device of a fake
// usbmuxd whose phone app listens here) in turn.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/doubles/fakeusbmuxd/fake_usbmuxd.h"
#include "tools/phonesim/flv_reader.h"

struct SoakPhonesOptions {
  uint16_t wifiPort = 5895;
  int roundMs = 30000;
  int hostilePerRound = 3;
  bool usb = true;  // every other round over USB
  bool goodPhone = true;  // false: hostile phones only (for telling their leaks apart)
};

// What happened to one good phone.
struct GoodPhoneRecord {
  int round = 0;
  bool usb = false;
  bool served = false;       // the client sent Start and took media
  int videoSent = 0;
  int64_t streamFromUs = 0;  // SharedClockUs: first media sent ... the phone left
  int64_t streamToUs = 0;
  std::string ending;        // how it left ("the soak's end": cut short by it)
  std::string problem;       // empty when served
};

struct SoakPhonesSummary {
  int rounds = 0;
  int hostile = 0;
  int hostileUsb = 0;
  std::vector<GoodPhoneRecord> good;
};

class SoakPhones {
public:
  SoakPhones(SoakPhonesOptions options, const FlvClip* clip);
  ~SoakPhones();
  SoakPhones(const SoakPhones&) = delete;
  SoakPhones& operator=(const SoakPhones&) = delete;

  // "127.0.0.1:PORT" of the fake usbmuxd, for the client's environment;
  // empty when it could not start.
  std::string UsbmuxdAddress() const;
  // Plays rounds until `endUs` (SharedClockUs) or Stop; the last round is
  // cut short to end by then.
  void Run(int64_t endUs);
  void Stop();
  SoakPhonesSummary Summary() const;

private:
  void PlayHostile(int index, bool usb);
  GoodPhoneRecord PlayGood(int round, bool usb, int64_t untilUs);
  uint32_t NextDevice();

  SoakPhonesOptions options_;
  const FlvClip* clip_;
  FakeUsbmuxd usbmuxd_;
  bool usbmuxdUp_ = false;
  uint32_t nextDevice_ = 1;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  SoakPhonesSummary summary_;
};
