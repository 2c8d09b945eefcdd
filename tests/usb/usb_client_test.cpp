// The phone-link client's USB path through the fake usbmuxd to simulated
// iPhones (each a phone app listening on its port, played with USB framing):
// the happy path, the take-over of a Wi-Fi phone by a USB one and back,
// unplugging mid-stream, hostile streams over USB framing, the handshake
// frame that announces more than it needs, a bounded Stop whatever the USB
// thread is doing, and device events that come and go.
//
// Everything stays on 127.0.0.1, on ports picked free at run time.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "tests/doubles/fakemedia/recording_media.h"
#include "tests/link/link_client_support.h"
#include "tests/usb/usb_test_support.h"
#include "tools/phonesim/phone_listener.h"

namespace {

SocketsUp g_sockets;

PhoneSimOptions Usb(const char16_t* name = u"USB Phone") {
  PhoneSimOptions o;
  o.realTime = false;
  o.usbFraming = true;
  o.deviceName = name;
  return o;
}

// A USB phone streaming the clip at its pace, over and over.
PhoneSimOptions UsbEndless() {
  PhoneSimOptions o = Usb();
  o.realTime = true;
  o.loops = 0;
  return o;
}

PhoneSimOptions Wifi() {
  PhoneSimOptions o;
  o.realTime = false;
  o.deviceName = u"WiFi Phone";
  o.holdMs = -1;
  return o;
}

// An iPhone app behind the fake usbmuxd: it listens on its port and plays
// one connection after another with the next of the given options (the last
// one repeats). What the client sent is kept, frame tags included.
class UsbPhone {
public:
  explicit UsbPhone(std::vector<PhoneSimOptions> plays) : listener_(0), plays_(plays.begin(), plays.end()) {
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
      PhoneSim sim(o, &Clip());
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
  mutable std::mutex lock_;
  std::deque<PhoneSimOptions> plays_;
  PhoneSim* sim_ = nullptr;
  bool stopped_ = false;
  std::atomic<int> connections_{0};
  std::vector<PhoneSimResult> results_;
  std::vector<ClientMessage> received_;
  std::thread thread_;
};

// The client's fixture with a fake usbmuxd that the client's USB path
// talks to.
class UsbClientTest : public ClientTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    address_.Set(fake_.Address());
    ClientTest::SetUp();
  }
  void TearDown() override {
    ClientTest::TearDown();
    fake_.Stop();
  }

  // Starts the client and waits for its first disconnected state.
  void Start() {
    ClientTest::Start();
    ASSERT_TRUE(WaitEvent("name:null"));
  }
  // Whether `seq` happened in this order (other events may come between).
  bool HasSequence(const std::vector<std::string>& seq) {
    const std::vector<std::string> e = Events();
    size_t at = 0;
    for (const std::string& x : e)
      if (at < seq.size() && x == seq[at]) ++at;
    return at == seq.size();
  }
  bool WaitSequence(const std::vector<std::string>& seq, int timeoutMs = 8000) {
    return WaitUntil([&] { return HasSequence(seq); }, timeoutMs);
  }
  // The calls of the first served connection, from its Start to its Stop
  // (the socket thread stops the sink at the end of every accept cycle too).
  bool WaitServedConnection(std::vector<Call>* calls, int timeoutMs = 10000) {
    auto served = [](const std::vector<Call>& c, std::vector<Call>* out) {
      auto start = std::find_if(c.begin(), c.end(), [](const Call& x) { return x.kind == Call::Start; });
      auto stop = std::find_if(start, c.end(), [](const Call& x) { return x.kind == Call::Stop; });
      if (stop == c.end()) return false;
      if (out) out->assign(start, stop + 1);
      return true;
    };
    if (!media_->WaitFor([&](const std::vector<Call>& c) { return served(c, nullptr); }, timeoutMs)) return false;
    return served(media_->Calls(), calls);
  }

  FakeUsbmuxd fake_;
  ScopedServiceAddress address_;
};

std::vector<std::string> Names(const std::vector<ClientMessage>& messages) {
  std::vector<std::string> out;
  for (const ClientMessage& m : messages) out.push_back(ClientMessageName(m));
  return out;
}

// --- happy path ------------------------------------------------------------------------

TEST_F(UsbClientTest, ServesAUsbPhoneFramesItsCommandsAndEndsOnItsBye) {
  PhoneSimOptions o = Usb();
  o.commands = {{0x12, 0, 0}, {0x14, 0, 1500}};  // Snapshot, then Bye after the clip
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  EXPECT_TRUE(WaitUntil([&] { return client_->IsUsbConnection(); }, 5000));
  ASSERT_TRUE(WaitEvent("connected:1", 1, 8000));
  EXPECT_TRUE(client_->ZoomIn());
  EXPECT_TRUE(client_->SetFocusPoint(0.5f, 1.0f));
  ASSERT_TRUE(WaitSequence({"name:USB Phone", "connected:1", "command:18", "connected:0", "name:null"}));
  ASSERT_TRUE(phone.WaitResults(1, 5000));
  EXPECT_EQ(PhoneSimResult::ByeSent, phone.Results()[0]);
  const std::vector<ClientMessage> got = phone.Received();
  ASSERT_EQ((std::vector<std::string>{"Start", "ZoomIn", "FocusPoint"}), Names(got));
  for (const ClientMessage& m : got) EXPECT_TRUE(m.framed);
  EXPECT_EQ(8811u, got[0].tag);
  EXPECT_EQ(8815u, got[1].tag);
  EXPECT_EQ(8817u, got[2].tag);
  EXPECT_EQ((Bytes{0x88, 0x17, 0x7F, 0xFF}), got[2].bytes);

  std::vector<Call> calls;
  ASSERT_TRUE(WaitServedConnection(&calls));
  const std::vector<Bytes> expected = Expected();
  const std::vector<Bytes> media = MediaOf(calls);
  ASSERT_EQ(expected.size(), media.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], media[i]) << "message " << i;
  EXPECT_FALSE(client_->IsUsbConnection());
  EXPECT_FALSE(client_->ZoomOut()) << "no phone, no transport";
}

TEST_F(UsbClientTest, DisconnectSaysByeOverUsbAndThePhoneComesBack) {
  PhoneSimOptions o = Usb();
  o.holdMs = -1;
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  ASSERT_TRUE(WaitEvent("connected:1", 1, 8000));
  client_->Disconnect();
  ASSERT_TRUE(phone.WaitResults(1, 5000));
  EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Results()[0]);
  const std::vector<ClientMessage> got = phone.Received();
  ASSERT_EQ("Bye", ClientMessageName(got.back()));
  EXPECT_EQ(8814u, got.back().tag);
  // The device is still listed: the USB thread connects again.
  ASSERT_TRUE(WaitEvent("connected:1", 2, 8000));
}

// --- Wi-Fi and USB ------------------------------------------------------------------------

TEST_F(UsbClientTest, AUsbPhoneTakesOverAWifiPhoneInItsHandshakeAndWifiComesBack) {
  Start();
  PhoneSimOptions silent = Wifi();
  silent.fault = PhoneFault::Silent;
  PhoneRun wifi(port_, silent, &Clip());
  Sleep(500);  // accepted; its handshake waits for a Status that never comes

  PhoneSimOptions o = Usb();
  o.holdMs = -1;
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  ASSERT_TRUE(WaitEvent("name:USB Phone", 1, 8000));
  EXPECT_TRUE(client_->IsUsbConnection());
  EXPECT_TRUE(WaitUntil([&] { return wifi.ClosedAtMs() != 0; }, 3000)) << "the Wi-Fi phone was dropped";
  EXPECT_TRUE(wifi.Messages().empty()) << "without Bye";

  // Unplugged: the USB connection ends and Wi-Fi phones are served again.
  fake_.Detach(5);
  ASSERT_TRUE(WaitSequence({"name:USB Phone", "connected:1", "connected:0"}));
  PhoneRun next(port_, Wifi(), &Clip());
  ASSERT_TRUE(WaitEvent("name:WiFi Phone", 1, 8000));
  EXPECT_FALSE(client_->IsUsbConnection());
}

TEST_F(UsbClientTest, AServedWifiPhoneKeepsItsConnectionUntilItEnds) {
  Start();
  auto wifi = std::make_unique<PhoneRun>(port_, Wifi(), &Clip());
  ASSERT_TRUE(WaitEvent("name:WiFi Phone", 1, 8000));
  PhoneSimOptions o = Usb();
  o.holdMs = -1;
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Sleep(2500);
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(0, phone.Connections()) << "no connection to the phone while Wi-Fi serves";
  EXPECT_EQ(0u, EventCount("name:USB Phone"));
  wifi->Stop();
  wifi.reset();
  ASSERT_TRUE(WaitEvent("name:USB Phone", 1, 6000));
}

TEST_F(UsbClientTest, AWifiPhoneArrivingWhileAUsbPhoneCanBeReachedIsDropped) {
  Start();
  PhoneSimOptions o = Usb();
  o.holdMs = -1;
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  ASSERT_TRUE(WaitEvent("name:USB Phone", 1, 8000));
  // A Wi-Fi phone connecting now is accepted only after the USB connection
  // ends; a device that cannot be reached leaves Wi-Fi alone.
  fake_.Detach(5);
  fake_.Attach(MakeFakeDevice(6, 0));  // listed, but its app does not listen
  ASSERT_TRUE(WaitSequence({"name:USB Phone", "connected:1", "connected:0"}));
  PhoneRun wifi(port_, Wifi(), &Clip());
  ASSERT_TRUE(WaitEvent("name:WiFi Phone", 1, 6000));
  EXPECT_FALSE(client_->IsUsbConnection());
}

// --- the cable and the device list ---------------------------------------------------------

TEST_F(UsbClientTest, UnpluggingMidStreamEndsTheConnection) {
  UsbPhone phone({UsbEndless()});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  ASSERT_TRUE(WaitEvent("connected:1", 1, 8000));
  ASSERT_TRUE(media_->WaitFor([](const std::vector<Call>& c) { return MediaOf(c).size() > 5; }, 5000));
  const int64_t unplugged = NowMs();
  fake_.Detach(5);
  ASSERT_TRUE(WaitSequence({"connected:1", "connected:0", "name:null"}, 3000));
  EXPECT_LT(NowMs() - unplugged, 2500);
  ASSERT_TRUE(WaitServedConnection(nullptr));
  EXPECT_FALSE(client_->IsUsbConnection());
  EXPECT_EQ(1, phone.Connections());
}

TEST_F(UsbClientTest, DevicesWithoutProductIdAreIgnoredAndChurnLeavesNoDeviceWithoutThread) {
  PhoneSimOptions o = Usb();
  o.holdMs = -1;
  UsbPhone phone({o});
  fake_.Attach(MakeFakeDevice(4, phone.Port(), /*productId=*/0));
  Start();
  Sleep(1500);
  EXPECT_EQ(0, phone.Connections()) << "a device of product id 0 is not listed";

  // Devices come and go quickly; whenever one stays listed, it is served.
  for (int i = 0; i < 20; ++i) {
    fake_.Attach(MakeFakeDevice(7, 0));
    if (i % 3 == 0) Sleep(5);
    fake_.Detach(7);
  }
  fake_.Attach(MakeFakeDevice(8, phone.Port()));
  ASSERT_TRUE(WaitEvent("name:USB Phone", 1, 8000));
}

// --- hostile streams over USB framing ---------------------------------------------------------

struct UsbHostileCase {
  const char* name;
  PhoneFault fault;
  int at;
  bool served;  // the connection completes its handshake
};

class UsbHostileTest : public UsbClientTest, public ::testing::WithParamInterface<UsbHostileCase> {};

TEST_P(UsbHostileTest, NeverCrashesAndTheNextPhoneIsServed) {
  const UsbHostileCase& c = GetParam();
  PhoneSimOptions bad = Usb(u"Bad");
  bad.fault = c.fault;
  bad.faultAt = c.at;
  bad.holdMs = c.fault == PhoneFault::LengthOver ? -1 : 0;
  PhoneSimOptions good = Usb(u"Good");
  good.holdMs = -1;
  UsbPhone phone({bad, good});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  // Wide bounds: a phone writing a byte at a time takes long on a busy machine.
  if (c.served) {
    ASSERT_TRUE(WaitSequence({"name:Bad", "connected:1", "connected:0"}, 60000));
  }
  ASSERT_TRUE(WaitEvent("name:Good", 1, 60000));
  // What arrived from the bad phone is a prefix of the clip, never a
  // misread message.
  const std::vector<Bytes> media = MediaOf(media_->Calls());
  const std::vector<Bytes> expected = Expected();
  size_t matched = 0;
  while (matched < media.size() && matched < expected.size() && media[matched] == expected[matched]) ++matched;
  EXPECT_GE(matched, static_cast<size_t>(std::min<int>(c.at, static_cast<int>(expected.size())))) << c.name;
  if (c.fault == PhoneFault::ByteWrites) {
    EXPECT_EQ(expected.size(), matched) << "every message, however cut";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbHostileTest,
    ::testing::Values(UsbHostileCase{"length zero", PhoneFault::LengthZero, 3, true},
                      UsbHostileCase{"length huge", PhoneFault::LengthHuge, 3, true},
                      UsbHostileCase{"length negative", PhoneFault::LengthNegative, 3, true},
                      UsbHostileCase{"length over", PhoneFault::LengthOver, 3, true},
                      UsbHostileCase{"truncated", PhoneFault::Truncate, 3, true},
                      UsbHostileCase{"one byte per write", PhoneFault::ByteWrites, 0, true},
                      UsbHostileCase{"short start information", PhoneFault::ShortStart, 0, false},
                      UsbHostileCase{"short status", PhoneFault::ShortStatus, 0, false}),
    [](const ::testing::TestParamInfo<UsbHostileCase>& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

// A raw phone app for streams the simulator does not make.
class RawUsbPhone {
public:
  RawUsbPhone() : listener_(0) {}
  uint16_t Port() const { return listener_.Port(); }
  bool Accept() {
    t_ = listener_.Accept(10000);
    return t_ != nullptr;
  }
  bool Send(const Bytes& b) { return t_->Send(b.data(), b.size()); }
  bool SendFramed(const Bytes& message, uint32_t type, uint32_t length) {
    UsbFrameHeader h;
    h.version = 1;
    h.type = type;
    h.length = length;
    Bytes out(kUsbFrameHeaderSize);
    WriteUsbFrameHeader(h, out.data());
    out.insert(out.end(), message.begin(), message.end());
    return Send(out);
  }
  // What the client sends within `ms`.
  Bytes Read(int ms) {
    Bytes out;
    const int64_t end = NowMs() + ms;
    uint8_t buf[256];
    while (NowMs() < end) {
      const long n = t_->Receive(buf, sizeof buf, 20);
      if (n == PhoneTransport::kTimedOut) continue;
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
      if (out.size() >= kUsbFrameHeaderSize + 2) break;
    }
    return out;
  }
  void Close() { t_.reset(); }

private:
  PhoneListener listener_;
  std::unique_ptr<TcpTransport> t_;
};

TEST_F(UsbClientTest, AHandshakeFrameLongerThanItsMessageIsReadWholeAndTheStreamStaysInStep) {
  RawUsbPhone raw;
  fake_.Attach(MakeFakeDevice(5, raw.Port()));
  Start();
  ASSERT_TRUE(raw.Accept());
  ASSERT_TRUE(raw.SendFramed(MakeStatusMessage(8, 0), kUsbFrameTypeMessage, 4));
  ASSERT_EQ(MakeStartMessage().ForUsb(), raw.Read(3000));

  // The frame says 400 bytes: the start information and 115 more, sent in
  // pieces; then a media message in a frame of its own.
  StartFields f;
  f.width = 320;
  f.height = 240;
  f.framesPerSecond = 30;
  f.deviceName = u"Long";
  Bytes start = MakeStartInformationMessage(f);
  start.resize(400, 0xEE);
  ASSERT_TRUE(raw.SendFramed(Bytes(start.begin(), start.begin() + 150), kUsbFrameTypeStart, 400));
  Sleep(100);
  ASSERT_TRUE(raw.Send(Bytes(start.begin() + 150, start.end())));
  const Bytes video = Expected().front();
  ASSERT_TRUE(raw.SendFramed(video, kUsbFrameTypeMessage, static_cast<uint32_t>(video.size())));
  ASSERT_TRUE(WaitEvent("name:Long", 1, 8000));
  ASSERT_TRUE(media_->WaitFor([](const std::vector<Call>& c) { return MediaOf(c).size() >= 1; }, 5000));
  EXPECT_EQ(video, MediaOf(media_->Calls()).front());
  EXPECT_TRUE(client_->IsConnected()) << "the extra bytes were not read as a media unit";

  // A unit header cut short, then the phone closes: the connection ends.
  ASSERT_TRUE(raw.Send(Bytes(20, 0x09)));
  raw.Close();
  ASSERT_TRUE(WaitSequence({"name:Long", "connected:1", "connected:0"}));
}

TEST_F(UsbClientTest, HandshakeFramesFailingTheirChecksEndTheHandshake) {
  struct {
    const char* name;
    uint32_t version, type, length;
  } cases[] = {
      {"version 2", 2, kUsbFrameTypeMessage, 4},
      {"type 0x59", 1, 0x59, 4},
      {"length 0", 1, kUsbFrameTypeMessage, 0},
      {"length past the bound", 1, kUsbFrameTypeMessage, 0x7FFFFFFF},
  };
  RawUsbPhone raw;
  fake_.Attach(MakeFakeDevice(5, raw.Port()));
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(raw.Accept());
    UsbFrameHeader h;
    h.version = c.version;
    h.type = c.type;
    h.length = c.length;
    Bytes out(kUsbFrameHeaderSize);
    WriteUsbFrameHeader(h, out.data());
    const Bytes status = MakeStatusMessage(8, 0);
    out.insert(out.end(), status.begin(), status.end());
    ASSERT_TRUE(raw.Send(out));
    EXPECT_TRUE(raw.Read(3000).empty()) << "no Start: the frame does not count";
    raw.Close();
  }
  EXPECT_EQ(0u, EventCount("connected:1"));
}

// --- a bounded Stop ------------------------------------------------------------------------------

TEST_F(UsbClientTest, StopIsBoundedWithAPendingUsbConnect) {
  PhoneSimOptions o = Usb();
  UsbPhone phone({o});
  fake_.SetHoldConnects(true);
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  Sleep(700);  // the USB thread waits in its connect
  const int64_t start = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - start, 1500);
}

TEST_F(UsbClientTest, StopWhileAUsbPhoneStreamsIsBoundedAndSaysNoBye) {
  UsbPhone phone({UsbEndless()});
  fake_.Attach(MakeFakeDevice(5, phone.Port()));
  Start();
  ASSERT_TRUE(WaitEvent("connected:1", 1, 8000));
  const int64_t start = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - start, 1500);
  EXPECT_FALSE(client_->IsUsbConnection());
  ASSERT_TRUE(phone.WaitResults(1, 5000));
  EXPECT_EQ(PhoneSimResult::ConnectionLost, phone.Results()[0]);
  for (const ClientMessage& m : phone.Received()) EXPECT_NE("Bye", ClientMessageName(m));
  // Startup again serves the phone again.
  Start();
  ASSERT_TRUE(WaitEvent("connected:1", 2, 8000));
}

}  // namespace
