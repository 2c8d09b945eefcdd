// Our usbmuxd client against the fake usbmuxd (in-process, over loopback):
// the reader of the service's answers, device events, the device list,
// connections through the service to a simulated phone port, and the
// failures a hostile or hung service can cause.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbmux/usbmux_client.h"
#include "platform/usbmux/usbmux_protocol.h"
#include "tests/doubles/fakeusbmuxd/fake_usbmuxd.h"
#include "tests/usb/usb_test_support.h"

namespace {

// The bound of a wait for the service's answers and the subscription's
// events: wide, as a loaded machine may run their threads late.
constexpr int kWaitMs = 20000;

// Raw bytes of a string, for the calls that take a byte pointer and a length.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Unlike a real answer, carries no DOCTYPE line, so these cases also check that the reader does
// not depend on it.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// --- the answer reader --------------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::string xml;
  UsbmuxAnswer::Kind kind;
  // Each expected field below is checked only for the kinds named beside it; the other kinds leave
  // it 0.
  uint32_t number;   // Result
  uint32_t handle;   // Attached, Detached
  uint32_t product;  // Attached
  size_t devices;    // DeviceList
};

// Table-driven: each case gives a whole answer and the kind the reader must give back, plus the
// field that kind carries.
TEST(UsbmuxAnswerTest, ReadsWhatTheServiceSaysAndRefusesTheRest) {
  const std::string attached =
      "<dict><key>DeviceID</key><integer>7</integer><key>MessageType</key><string>Attached</string>"
      "<key>Properties</key><dict><key>ConnectionType</key><string>USB</string><key>DeviceID</key>"
      "<integer>7</integer><key>ProductID</key><integer>4776</integer><key>SerialNumber</key>"
      "<string>abc</string></dict></dict>";
  // "cut XML" keeps the first 90 bytes; the prolog and plist line take 61, so the cut falls just
  // after the '<' that follows </key>, and the dict is never closed.
  const AnswerCase cases[] = {
      {"result 0", Plist("<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>0</integer></dict>"),
       UsbmuxAnswer::Result, 0, 0, 0, 0},
      {"result 3", Plist("<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>3</integer></dict>"),
       UsbmuxAnswer::Result, 3, 0, 0, 0},
      {"attached", Plist(attached), UsbmuxAnswer::Attached, 0, 7, 4776, 0},
      {"detached", Plist("<dict><key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>7</integer></dict>"),
       UsbmuxAnswer::Detached, 0, 7, 0, 0},
      {"device list", Plist("<dict><key>DeviceList</key><array>" + attached + attached + "</array></dict>"),
       UsbmuxAnswer::DeviceList, 0, 0, 0, 2},
      {"empty device list", Plist("<dict><key>DeviceList</key><array/></dict>"), UsbmuxAnswer::DeviceList, 0, 0, 0, 0},
      {"list entry without properties is skipped",
       Plist("<dict><key>DeviceList</key><array><dict><key>DeviceID</key><integer>1</integer></dict>" + attached +
             "</array></dict>"),
       UsbmuxAnswer::DeviceList, 0, 0, 0, 1},
      {"other message", Plist("<dict><key>MessageType</key><string>Logs</string></dict>"), UsbmuxAnswer::Other, 0, 0, 0, 0},
      {"result without number", Plist("<dict><key>MessageType</key><string>Result</string></dict>"),
       UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"number as text",
       Plist("<dict><key>MessageType</key><string>Result</string><key>Number</key><string>0</string></dict>"),
       UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"number past 32 bits",
       Plist("<dict><key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>4294967296</integer></dict>"),
       UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"attached without properties",
       Plist("<dict><key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>1</integer></dict>"),
       UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"message type of the wrong type", Plist("<dict><key>MessageType</key><integer>1</integer></dict>"),
       UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"array at the root", Plist("<array><string>Result</string></array>"), UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"not XML", "\x01\x02\x03garbage", UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"cut XML", Plist("<dict><key>MessageType</key><string>Res").substr(0, 90), UsbmuxAnswer::Malformed, 0, 0, 0, 0},
      {"empty", "", UsbmuxAnswer::Malformed, 0, 0, 0, 0},
  };
  // SCOPED_TRACE puts the case name on any failing expectation inside this iteration.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.xml);
    // An empty case is passed as a null pointer with length zero, the same way the other callers
    // pass it.
    const UsbmuxAnswer a = ReadUsbmuxAnswer(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind == UsbmuxAnswer::Result) {
      EXPECT_EQ(a.number, c.number);
    }
    if (c.kind == UsbmuxAnswer::Attached || c.kind == UsbmuxAnswer::Detached) {
      EXPECT_EQ(a.device.handle, c.handle);
    }
    // udid "abc" and "USB" hold because the one Attached case, and each list entry, comes from the
    // `attached` string.
    if (c.kind == UsbmuxAnswer::Attached) {
      EXPECT_EQ(a.device.productId, c.product);
      EXPECT_EQ(a.device.udid, "abc");
      EXPECT_EQ(a.device.connectionType, "USB");
    }
    if (c.kind == UsbmuxAnswer::DeviceList) {
      EXPECT_EQ(a.devices.size(), c.devices);
    }
  }
}

// A 5000-character serial must come back cut to kUsbmuxMaxUdid and still count as Attached.
TEST(UsbmuxAnswerTest, LongSerialNumbersAreCut) {
  const std::string xml = Plist(
      "<dict><key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>2</integer>"
      "<key>Properties</key><dict><key>SerialNumber</key><string>" +
      std::string(5000, 'x') + "</string></dict></dict>");
  const std::vector<uint8_t> bytes = Bytes(xml);
  const UsbmuxAnswer a = ReadUsbmuxAnswer(bytes.data(), bytes.size());
  ASSERT_EQ(a.kind, UsbmuxAnswer::Attached);
  EXPECT_EQ(a.device.udid.size(), kUsbmuxMaxUdid);
  // This Properties dict has no ProductID, so the field stays 0 instead of the answer being
  // refused.
  EXPECT_EQ(a.device.productId, 0u);
}

TEST(UsbmuxHeaderTest, OnlyBoundedPropertyListPacketsAreAccepted) {
  struct {
    uint32_t length, version, message;
    bool accepted;
  } cases[] = {
      {16, 1, 8, true},         {300, 1, 8, true},        {kUsbmuxMaxPacket, 1, 8, true},
      {kUsbmuxMaxPacket + 1, 1, 8, false}, {15, 1, 8, false}, {0, 1, 8, false},
      {0xFFFFFFFFu, 1, 8, false}, {300, 0, 8, false},      {300, 1, 1, false},
  };
  for (const auto& c : cases) {
    UsbmuxHeader h;
    h.length = c.length;
    h.version = c.version;
    h.message = c.message;
    uint8_t bytes[kUsbmuxHeaderSize];
    WriteUsbmuxHeader(h, bytes);
    EXPECT_EQ(IsUsbmuxHeaderAcceptable(ReadUsbmuxHeader(bytes)), c.accepted) << c.length << " " << c.version;
  }
  // Little-endian on the wire.
  const std::vector<uint8_t> p = BuildListenRequest(0x01020304, "t");
  ASSERT_GE(p.size(), kUsbmuxHeaderSize);
  EXPECT_EQ(p[0], p.size() & 0xFF);
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[8], 8);
  EXPECT_EQ(p[12], 0x04);
  EXPECT_EQ(p[15], 0x01);
}

// --- the client against the fake service -----------------------------------------------

class UsbmuxClientTest : public ::testing::Test {
protected:
  // Each test gets a fresh fake service, and the client reaches it through USBMUXD_SOCKET_ADDRESS;
  // address_ is destroyed before fake_, so the variable is put back before the service goes away.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    address_.Set(fake_.Address());
  }
  void TearDown() override { fake_.Stop(); }

  FakeUsbmuxd fake_;
  ScopedServiceAddress address_;
};

// WaitFor counts all events so far, so the waits for 1, 2 and 3 each wait for exactly one new
// event.
TEST_F(UsbmuxClientTest, SubscriptionReportsArrivalsAndRemovalsWithTheirRecords) {
  fake_.Attach(MakeFakeDevice(3, 0, 0x12A8));
  EventLog log;
  ASSERT_EQ(usbmuxd_subscribe(&EventLog::Handler, &log), 0);
  EXPECT_EQ(usbmuxd_subscribe(&EventLog::Handler, &log), kUsbmuxErrInvalid) << "one subscription per context";
  ASSERT_TRUE(log.WaitFor(1, kWaitMs));
  fake_.Attach(MakeFakeDevice(4, 0, 0x12AB));
  ASSERT_TRUE(log.WaitFor(2, kWaitMs));
  fake_.Detach(3);
  ASSERT_TRUE(log.WaitFor(3, kWaitMs));
  EXPECT_TRUE(usbmuxd_subscription_listening(&log));

  const std::vector<UsbmuxEvent> e = log.Events();
  EXPECT_EQ(e[0].event, kUsbmuxDeviceAdded);
  EXPECT_EQ(e[0].device.handle, 3u);
  EXPECT_EQ(e[0].device.productId, 0x12A8u);
  EXPECT_EQ(e[0].device.udid, MakeFakeDevice(3, 0).udid);
  EXPECT_EQ(e[1].event, kUsbmuxDeviceAdded);
  EXPECT_EQ(e[1].device.handle, 4u);
  EXPECT_EQ(e[2].event, kUsbmuxDeviceRemoved);
  EXPECT_EQ(e[2].device.handle, 3u);
  // The fake's detach carries only a handle, so the product id here has to come from the record
  // the client kept on arrival.
  EXPECT_EQ(e[2].device.productId, 0x12A8u) << "a removal carries the record of the arrival";

  EXPECT_EQ(usbmuxd_unsubscribe(&log), 0);
  const size_t count = log.Events().size();
  fake_.Attach(MakeFakeDevice(5, 0));
  // 300 ms gives a late handler call time to show up; the count must not move.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(log.Events().size(), count) << "no handler call after unsubscribe";
  EXPECT_EQ(usbmuxd_unsubscribe(&log), kUsbmuxErrInvalid);
  EXPECT_FALSE(usbmuxd_subscription_listening(&log));
}

// DropListeners closes the subscription's connection while the service keeps its devices, so the
// client reports the device removed and, once listening again, added again: added, removed, added.
TEST_F(UsbmuxClientTest, ALostServiceRemovesItsDevicesAndIsListenedToAgain) {
  fake_.Attach(MakeFakeDevice(1, 0));
  EventLog log;
  ASSERT_EQ(usbmuxd_subscribe(&EventLog::Handler, &log), 0);
  ASSERT_TRUE(log.WaitFor(1, kWaitMs));
  fake_.DropListeners();
  ASSERT_TRUE(log.WaitFor(3, kWaitMs)) << "removed, then added again after the retry";
  const std::vector<UsbmuxEvent> e = log.Events();
  EXPECT_EQ(e[1].event, kUsbmuxDeviceRemoved);
  EXPECT_EQ(e[2].event, kUsbmuxDeviceAdded);
  EXPECT_TRUE(WaitUntil([&] { return usbmuxd_subscription_listening(&log); }, kWaitMs));
  usbmuxd_unsubscribe(&log);
}

TEST_F(UsbmuxClientTest, DeviceListAndProgramName) {
  std::vector<UsbmuxDevice> devices;
  // With no devices the call returns a count of 0, not an error.
  EXPECT_EQ(usbmuxd_get_device_list(&devices), 0);
  fake_.Attach(MakeFakeDevice(9, 0, 0x12A8));
  fake_.Attach(MakeFakeDevice(11, 0));
  // Devices come back in the order they were attached.
  ASSERT_EQ(usbmuxd_get_device_list(&devices), 2);
  EXPECT_EQ(devices[0].handle, 9u);
  EXPECT_EQ(devices[0].productId, 0x12A8u);
  EXPECT_EQ(devices[1].handle, 11u);
  EXPECT_EQ(fake_.LastProgName(), "usbmux_test");
}

TEST_F(UsbmuxClientTest, ConnectReachesTheDevicePortAndCarriesBytesBothWays) {
  EchoPhone phone;
  // The device maps port 5895 to the echo port, so whatever goes through the connection comes
  // straight back.
  fake_.Attach(MakeFakeDevice(2, phone.Port()));
  const int c = usbmuxd_connect(2, 5895);
  ASSERT_GT(c, 0);
  // sizeof takes in the terminator, so the 12 echoed bytes end in a zero and EXPECT_STREQ can
  // compare them.
  const char message[] = "hello phone";
  uint32_t sent = 0;
  ASSERT_EQ(usbmuxd_send(c, message, sizeof message, &sent), 0);
  EXPECT_EQ(sent, sizeof message);
  char back[64] = {};
  uint32_t have = 0;
  // A receive may return only part of the echo, so the loop reads until all of it is back.
  while (have < sizeof message) {
    uint32_t got = 0;
    ASSERT_EQ(usbmuxd_recv_timeout(c, back + have, sizeof back - have, &got, kWaitMs), 0);
    have += got;
  }
  EXPECT_STREQ(back, message);
  EXPECT_EQ(usbmuxd_disconnect(c), 0);
}

TEST_F(UsbmuxClientTest, ConnectFailuresAreNegativeCodes) {
  fake_.Attach(MakeFakeDevice(2, 0));  // a device whose app does not listen
  // An unknown handle, a device with nothing on 5895 and an unserved port each give their own
  // negative code; with the service stopped the call gives kUsbmuxErrNoDaemon.
  EXPECT_EQ(usbmuxd_connect(99, 5895), kUsbmuxErrNoDevice);
  EXPECT_EQ(usbmuxd_connect(2, 5895), kUsbmuxErrRefused);
  EchoPhone phone;
  fake_.Attach(MakeFakeDevice(3, phone.Port()));
  EXPECT_EQ(usbmuxd_connect(3, 5896), kUsbmuxErrRefused) << "only the port that is served";
  fake_.Stop();
  EXPECT_EQ(usbmuxd_connect(3, 5895), kUsbmuxErrNoDaemon);
}

TEST_F(UsbmuxClientTest, AHungServiceGivesUpWhenCancelled) {
  EchoPhone phone;
  fake_.Attach(MakeFakeDevice(2, phone.Port()));
  // The fake now leaves Connect requests unanswered, so the call returns only when the cancel
  // flag, set after 300 ms, is seen.
  fake_.SetHoldConnects(true);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const int64_t start = NowMs();
  EXPECT_EQ(usbmuxd_connect(2, 5895, &cancel), kUsbmuxErrCancelled);
  // Well under the 2 s bound shows that the call polls the flag instead of waiting for the
  // service.
  EXPECT_LT(NowMs() - start, 2000);
  canceller.join();
}

TEST_F(UsbmuxClientTest, ReceiveTimesOutAndEndsWhenClosedOrUnplugged) {
  EchoPhone phone;
  fake_.Attach(MakeFakeDevice(2, phone.Port()));
  int c = usbmuxd_connect(2, 5895);
  ASSERT_GT(c, 0);
  char buf[16];
  // Preset to nonzero to show that a timeout writes 0 to it.
  uint32_t got = 7;
  int64_t start = NowMs();
  EXPECT_EQ(usbmuxd_recv_timeout(c, buf, sizeof buf, &got, 300), kUsbmuxErrTimedOut);
  EXPECT_EQ(got, 0u);
  // 250 rather than 300 leaves room for timer granularity while still showing the call waited.
  EXPECT_GE(NowMs() - start, 250);

  // Closed from another thread while a receive waits.
  std::thread closer([c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    usbmuxd_disconnect(c);
  });
  start = NowMs();
  // The handle is closed on another thread during the wait, so the receive must end with
  // kUsbmuxErrClosed well before its 5 s bound.
  EXPECT_EQ(usbmuxd_recv_timeout(c, buf, sizeof buf, &got, 5000), kUsbmuxErrClosed);
  EXPECT_LT(NowMs() - start, 2000);
  closer.join();
  // Once closed, the handle is refused by every call.
  EXPECT_EQ(usbmuxd_disconnect(c), kUsbmuxErrInvalid) << "a second close touches nothing";
  EXPECT_EQ(usbmuxd_send(c, buf, 1, &got), kUsbmuxErrInvalid);
  EXPECT_EQ(usbmuxd_recv_timeout(c, buf, sizeof buf, &got, 10), kUsbmuxErrInvalid);

  // The cable pulled.
  c = usbmuxd_connect(2, 5895);
  ASSERT_GT(c, 0);
  const int other = c;
  // Detaching the device ends its connections on the service side, so the waiting receive must end
  // as closed as well.
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake_.Detach(2);
  });
  start = NowMs();
  EXPECT_EQ(usbmuxd_recv_timeout(other, buf, sizeof buf, &got, 5000), kUsbmuxErrClosed);
  EXPECT_LT(NowMs() - start, 2000);
  unplug.join();
  usbmuxd_disconnect(other);
}

TEST_F(UsbmuxClientTest, ASendThatCannotFinishIsNotASuccess) {
  // This phone accepts but never reads, so data piles up in the socket buffers.
  EchoPhone phone(/*reads=*/false);
  fake_.Attach(MakeFakeDevice(2, phone.Port()));
  const int c = usbmuxd_connect(2, 5895);
  ASSERT_GT(c, 0);
  // Far more than the socket buffers of both hops hold while nobody reads.
  std::vector<uint8_t> big(64u << 20, 0x5A);
  uint32_t sent = 0;
  const int r = usbmuxd_send(c, big.data(), static_cast<uint32_t>(big.size()), &sent);
  // The send must fail and report that it sent less than the whole buffer, not claim success.
  EXPECT_LT(r, 0);
  EXPECT_LT(sent, big.size());
  usbmuxd_disconnect(c);
}

// What the fake answers a Listen with, named for the trace.
struct HostileListen {
  const char* name;
  std::vector<uint8_t> bytes;
};

TEST_F(UsbmuxClientTest, AHostileServiceNeverCrashesTheSubscription) {
  // Builds a bare header with no payload.
  auto header = [](uint32_t length, uint32_t version, uint32_t message) {
    UsbmuxHeader h;
    h.length = length;
    h.version = version;
    h.message = message;
    std::vector<uint8_t> b(kUsbmuxHeaderSize);
    WriteUsbmuxHeader(h, b.data());
    return b;
  };
  // Appends a payload to a header; the header's length is whatever the case gave it, so it may or
  // may not match.
  auto with = [](std::vector<uint8_t> a, const std::string& tail) {
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  const std::string result1 =
      Plist("<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>1</integer></dict>");
  const HostileListen cases[] = {
      {"huge length", header(0xFFFFFFF0u, 1, 8)},
      {"length below the header", header(4, 1, 8)},
      {"binary protocol version", header(20, 0, 1)},
      {"cut header", std::vector<uint8_t>{0x30, 0, 0}},
      {"payload shorter than announced", with(header(400, 1, 8), "<?xml")},
      {"garbage property list", with(header(16 + 9, 1, 8), "not plist")},
      {"listen refused", with(header(static_cast<uint32_t>(16 + result1.size()), 1, 8), result1)},
  };
  for (const HostileListen& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetListenAnswer(c.bytes);
    const size_t before = fake_.Requests().size();
    EventLog log;
    // Subscribing returns 0 even against these answers; the failures show up only as retries.
    ASSERT_EQ(usbmuxd_subscribe(&EventLog::Handler, &log), 0);
    // The subscription keeps trying: a second Listen arrives after the pause.
    EXPECT_TRUE(WaitUntil([&] { return fake_.Requests().size() >= before + 2; }, kWaitMs));
    EXPECT_FALSE(usbmuxd_subscription_listening(&log));
    const int64_t start = NowMs();
    EXPECT_EQ(usbmuxd_unsubscribe(&log), 0);
    // Unsubscribing during the pause between retries must still return within 2 s.
    EXPECT_LT(NowMs() - start, 2000);
    // None of these answers may reach the handler as a device event.
    EXPECT_TRUE(log.Events().empty());
  }
}

// No fixture runs here, so no service is started; every address is one the client must refuse to
// use.
TEST(UsbmuxAddressTest, AMalformedAddressMeansNoService) {
  for (const char* bad : {"nonsense", "127.0.0.1:", ":27015", "127.0.0.1:99999x", "UNIX:/var/run/usbmuxd"}) {
    // A new scope in each iteration, so the variable is put back after every bad address.
    ScopedServiceAddress address;
    address.Set(bad);
    std::vector<UsbmuxDevice> devices;
    EXPECT_EQ(usbmuxd_get_device_list(&devices), kUsbmuxErrNoDaemon) << bad;
    EXPECT_EQ(usbmuxd_connect(1, 5895), kUsbmuxErrNoDaemon) << bad;
  }
}

}  // namespace
