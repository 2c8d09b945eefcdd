#include "tools/soak/soak_phones.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <random>
#include <thread>

#include "client/link/protocol.h"
#include "tools/phonesim/phone_listener.h"
#include "tools/phonesim/phone_messages.h"
#include "tools/phonesim/phone_sim.h"
#include "tools/phonesim/tcp_transport.h"
#include "tools/support/tool_support.h"

namespace {

constexpr int kConnectMs = 30000;  // wide: the client may still be closing the last phone
constexpr int kHostileMs = 6000;   // the longest a hostile phone is kept

enum class Misdeed { Fault, Garbage, MangledHandshake, DropAtOnce, DropAfterStatus };

struct Hostile {
  const char* name;
  Misdeed misdeed;
  PhoneFault fault;
  int at;  // whole media messages before the fault
};

// The hostile table: what a careless or malicious peer on the network (or a
// broken app on the cable) sends.
const Hostile kHostile[] = {
    {"silent", Misdeed::Fault, PhoneFault::Silent, 0},
    {"short status", Misdeed::Fault, PhoneFault::ShortStatus, 0},
    {"short start information", Misdeed::Fault, PhoneFault::ShortStart, 0},
    {"truncated message", Misdeed::Fault, PhoneFault::Truncate, 5},
    {"length over the payload", Misdeed::Fault, PhoneFault::LengthOver, 5},
    {"huge length", Misdeed::Fault, PhoneFault::LengthHuge, 5},
    {"negative length", Misdeed::Fault, PhoneFault::LengthNegative, 5},
    {"zero length", Misdeed::Fault, PhoneFault::LengthZero, 5},
    {"stalled stream", Misdeed::Fault, PhoneFault::Stall, 10},
    {"garbage", Misdeed::Garbage, PhoneFault::None, 0},
    {"mangled handshake", Misdeed::MangledHandshake, PhoneFault::None, 0},
    {"dropped at once", Misdeed::DropAtOnce, PhoneFault::None, 0},
    {"dropped after Status", Misdeed::DropAfterStatus, PhoneFault::None, 0},
};
constexpr int kHostileCount = sizeof kHostile / sizeof kHostile[0];

// Ends `sim` after `maxMs` or when `stop` is set, whichever is first.
class Watchdog {
public:
  Watchdog(PhoneSim* sim, int maxMs, const std::atomic<bool>* stop)
      : thread_([=] {
          const int64_t until = SharedClockUs() + int64_t(maxMs) * 1000;
          std::unique_lock<std::mutex> l(lock_);
          while (!done_ && !*stop && SharedClockUs() < until) changed_.wait_for(l, std::chrono::milliseconds(100));
          if (!done_) sim->Stop();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Reads and drops what the client sends until it closes, `ms` pass or the
// connection fails.
void Drain(PhoneTransport& t, int ms) {
  const int64_t until = SharedClockUs() + int64_t(ms) * 1000;
  uint8_t buffer[4096];
  for (int64_t now = SharedClockUs(); now < until; now = SharedClockUs()) {
    const long n = t.Receive(buffer, sizeof buffer, static_cast<int>((until - now) / 1000) + 1);
    if (n == 0 || n == -1) return;
  }
}

Bytes Framed(const Bytes& message, bool usb) {
  return usb ? FrameForUsb(message.data(), message.size(), 0) : message;
}

void Mangle(Bytes* bytes, std::mt19937* random) {
  const int flips = 1 + static_cast<int>((*random)() % 4);
  for (int i = 0; i < flips && !bytes->empty(); ++i) (*bytes)[(*random)() % bytes->size()] ^= 1u << ((*random)() % 8);
}

}  // namespace

SoakPhones::SoakPhones(SoakPhonesOptions options, const FlvClip* clip) : options_(options), clip_(clip) {
  if (options_.usb) usbmuxdUp_ = usbmuxd_.Start(0);
}

SoakPhones::~SoakPhones() {
  Stop();
  if (usbmuxdUp_) usbmuxd_.Stop();
}

std::string SoakPhones::UsbmuxdAddress() const { return usbmuxdUp_ ? usbmuxd_.Address() : std::string(); }

void SoakPhones::Stop() { stop_ = true; }

SoakPhonesSummary SoakPhones::Summary() const {
  std::lock_guard<std::mutex> l(lock_);
  return summary_;
}

uint32_t SoakPhones::NextDevice() { return nextDevice_++; }

// A connection to the client: over Wi-Fi to its port, or over USB as the
// app of a newly attached device (detached again when the play is over).
class SoakConnection {
public:
  SoakConnection(bool usb, uint16_t wifiPort, FakeUsbmuxd* usbmuxd, uint32_t device) : usbmuxd_(usbmuxd) {
    std::string why;
    if (!usb) {
      transport_ = TcpTransport::Connect("127.0.0.1", wifiPort, kConnectMs, &why);
      if (!transport_) error_ = "cannot connect: " + why;
      return;
    }
    listener_ = std::make_unique<PhoneListener>(0);
    if (!listener_->Listening()) {
      error_ = "the phone app cannot listen";
      return;
    }
    FakeDevice d;
    d.handle = device;
    d.udid = "00008030-00000000000" + std::to_string(10000 + device);
    d.ports[kPhonePort] = listener_->Port();
    usbmuxd_->Attach(d);
    device_ = device;
    transport_ = listener_->Accept(kConnectMs);
    if (!transport_) error_ = "the client did not connect to the attached device";
  }
  ~SoakConnection() {
    if (transport_) transport_->Cancel();
    transport_.reset();
    if (listener_) listener_->Cancel();
    Detach();
  }
  // The cable pulled: the device leaves and the relayed connection ends.
  void Detach() {
    if (device_) usbmuxd_->Detach(device_);
    device_ = 0;
  }
  PhoneTransport* transport() { return transport_.get(); }
  const std::string& error() const { return error_; }

private:
  FakeUsbmuxd* usbmuxd_;
  std::unique_ptr<PhoneListener> listener_;
  std::unique_ptr<TcpTransport> transport_;
  uint32_t device_ = 0;
  std::string error_;
};

void SoakPhones::PlayHostile(int index, bool usb) {
  const Hostile& h = kHostile[index % kHostileCount];
  std::mt19937 random(static_cast<uint32_t>(index));
  {
    std::lock_guard<std::mutex> l(lock_);
    ++summary_.hostile;
    if (usb) ++summary_.hostileUsb;
  }
  SoakConnection c(usb, options_.wifiPort, &usbmuxd_, usb ? NextDevice() : 0);
  PhoneTransport* t = c.transport();
  if (!t) return;  // a refusal is an answer too; the good phone after it tells
  switch (h.misdeed) {
    case Misdeed::Fault: {
      PhoneSimOptions o;
      o.usbFraming = usb;
      o.fault = h.fault;
      o.faultAt = h.at;
      o.loops = 0;
      o.realTime = true;
      o.startTimeoutMs = kHostileMs;
      o.holdMs = (h.fault == PhoneFault::Silent || h.fault == PhoneFault::Stall) ? -1 : 0;
      PhoneSim sim(o, clip_);
      Watchdog dog(&sim, kHostileMs, &stop_);
      sim.Run(*t);
      break;
    }
    case Misdeed::Garbage: {
      Bytes junk(512 + random() % 8192);
      for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
      t->Send(junk.data(), junk.size());
      Drain(*t, 3000);
      break;
    }
    case Misdeed::MangledHandshake: {
      Bytes status = MakeStatusMessage(static_cast<uint8_t>(kProtocolVersion), 0);
      Mangle(&status, &random);
      const Bytes first = Framed(status, usb);
      t->Send(first.data(), first.size());
      // If the client still asks for the start information, it gets a
      // mangled one.
      uint8_t reply[256];
      if (t->Receive(reply, sizeof reply, 3000) > 0) {
        StartFields fields;
        fields.width = clip_->info.width;
        fields.height = clip_->info.height;
        fields.framesPerSecond = static_cast<int32_t>(clip_->info.frameRate);
        fields.audioSampleRate = clip_->info.audioSampleRate;
        fields.audioChannels = clip_->info.audioChannels;
        fields.deviceName = u"Mangled";
        Bytes start = MakeStartInformationMessage(fields);
        Mangle(&start, &random);
        const Bytes second = Framed(start, usb);
        t->Send(second.data(), second.size());
      }
      Drain(*t, 2000);
      break;
    }
    case Misdeed::DropAtOnce:
      break;
    case Misdeed::DropAfterStatus: {
      const Bytes status = Framed(MakeStatusMessage(static_cast<uint8_t>(kProtocolVersion), 0), usb);
      t->Send(status.data(), status.size());
      break;
    }
  }
}

GoodPhoneRecord SoakPhones::PlayGood(int round, bool usb, int64_t untilUs) {
  GoodPhoneRecord r;
  r.round = round;
  r.usb = usb;
  SoakConnection c(usb, options_.wifiPort, &usbmuxd_, usb ? NextDevice() : 0);
  if (!c.transport()) {
    r.problem = c.error();
    return r;
  }
  // It leaves in one of three ways, in turn: it says Bye, the connection
  // drops, or (on the cable) the device is detached.
  const int way = (round / 2) % (usb ? 3 : 2);
  PhoneSimOptions o;
  o.usbFraming = usb;
  o.loops = 0;
  o.realTime = true;
  o.holdMs = -1;
  o.startTimeoutMs = kConnectMs;
  o.deviceName = usb ? u"Soak Cable Phone" : u"Soak Wi-Fi Phone";
  // Commands a user gives on the phone: a snapshot, a short recording.
  o.commands = {{static_cast<uint8_t>(PhoneCommandCode::Snapshot), 0, 3000},
                {static_cast<uint8_t>(PhoneCommandCode::Record), 1, 6000},
                {static_cast<uint8_t>(PhoneCommandCode::Record), 0, 12000}};
  const int64_t connectedUs = SharedClockUs();
  const int streamMs = static_cast<int>(std::max<int64_t>(untilUs - connectedUs, 5000000) / 1000);
  // The Bye is timed from the start information, a little after connecting.
  if (way == 0) {
    o.commands.push_back({static_cast<uint8_t>(PhoneCommandCode::Bye), 0, static_cast<uint32_t>(std::max(streamMs - 2000, 3000))});
  }
  PhoneSim sim(o, clip_);
  std::atomic<int64_t> firstMediaUs{0};
  std::atomic<bool> ended{false};
  std::thread leave([&] {
    // Waits for the end of the round, then drops the connection or pulls
    // the cable (a Bye is sent by the simulator itself).
    while (!ended && !stop_ && SharedClockUs() < connectedUs + int64_t(streamMs) * 1000 + (way == 0 ? 15000000 : 0)) {
      if (!firstMediaUs && sim.Stats().videoSent > 0) firstMediaUs = SharedClockUs();
      Sleep(50);
    }
    if (ended) return;
    if (way == 2) c.Detach();
    sim.Stop();
  });
  const PhoneSimResult result = sim.Run(*c.transport());
  ended = true;
  leave.join();
  r.streamToUs = SharedClockUs();
  r.streamFromUs = firstMediaUs ? firstMediaUs.load() : r.streamToUs;
  const PhoneSimStats stats = sim.Stats();
  r.videoSent = stats.videoSent;
  r.served = stats.startReceived && stats.videoSent > 0;
  r.ending = stop_ ? "the soak's end" : way == 0 ? "bye" : way == 1 ? "dropped" : "detached";
  if (!r.served) {
    if (!stop_) r.problem = std::string("not served (") + PhoneSimResultName(result) + ")";
  } else if (stop_) {
    // The soak ended while it streamed: however it ended, it was served.
  } else if (result != (way == 0 ? PhoneSimResult::ByeSent : PhoneSimResult::Stopped)) {
    r.problem = std::string("ended early (") + PhoneSimResultName(result) + ")";
  }
  return r;
}

void SoakPhones::Run(int64_t endUs) {
  int hostile = 0;
  for (int round = 0; !stop_; ++round) {
    const int64_t roundStart = SharedClockUs();
    if (roundStart >= endUs - 10000000) break;  // no room for a round that shows anything
    const int64_t roundEnd = std::min(roundStart + int64_t(options_.roundMs) * 1000, endUs);
    const bool usb = options_.usb && usbmuxdUp_ && round % 2 == 1;
    for (int i = 0; i < options_.hostilePerRound && !stop_; ++i) PlayHostile(hostile++, usb);
    if (stop_) break;
    if (!options_.goodPhone) {
      while (!stop_ && SharedClockUs() < roundEnd) Sleep(100);
      std::lock_guard<std::mutex> l(lock_);
      summary_.rounds = round + 1;
      continue;
    }
    GoodPhoneRecord r = PlayGood(round, usb, roundEnd);
    std::lock_guard<std::mutex> l(lock_);
    summary_.rounds = round + 1;
    summary_.good.push_back(std::move(r));
  }
}
