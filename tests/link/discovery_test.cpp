// Service discovery over loopback: the UDP responder on the product's port
// 5895 (which datagrams it answers, and that it keeps answering), the port
// probe, and the DNS-SD registration through a fake "dnssd.dll" or without
// one. Uses the product's ports and the debug log: a SERIAL test.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>

#include "client/link/bonjour_endpoint.h"
#include "client/link/discovery.h"
#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "client/link/logger.h"
#include "platform/dnssd/dnssd.h"
#include "tests/doubles/fakemedia/recording_media.h"
#include "tests/link/link_test_support.h"
#include "tests/road/road_support.h"

namespace {

// Namespace-scope object, so it is constructed before any test in this file runs and destroyed
// after they all finish; the raw socket calls below rely on it for the whole run.
SocketsUp g_sockets;

// Renders bytes as space-separated two-digit uppercase hex, so datagrams holding NULs or control
// bytes print readably in failure messages; for example "Tav" becomes "54 61 76".
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The four-byte buffer fits a space, two digits and the terminator; the unsigned char cast
    // keeps bytes of 0x80 and above at two digits instead of printing a sign-extended int.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out;
}

// GetComputerNameW rewrites size to the number of characters copied, without the terminator, so
// the string gets exactly the name; on failure the result is empty.
std::wstring RealComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

std::string Utf8(const std::wstring& w) {
  // The first pass, with no output buffer, only measures the UTF-8 byte count; the second fills a
  // string of exactly that size. Because the input length is explicit, no terminating NUL is
  // converted.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Every test starts from one instance, the real computer name, no
// registration, loopback only and the product's discovery port.
class DiscoveryTest : public ::testing::Test {
protected:
  // The endpoint is a process-wide singleton, so every test resets it. Loopback and the discovery
  // port are set before any Register. Unregister drops whatever an earlier test left running, and
  // the instance count and the name are restored.
  void SetUp() override {
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = kDiscoveryPort;
    endpoint().Unregister();
    endpoint().SetInstances(1, 0);
    endpoint().SetComputerName(RealComputerName());
  }
  void TearDown() override { endpoint().Unregister(); }
  static BonjourEndpoint& endpoint() { return BonjourEndpoint::Instance(); }
  // A TCP port that is free now, away from the product's.
  static uint16_t SomePort() { return FreePort(SOCK_STREAM); }
};

// --- records ---------------------------------------------------------------------

TEST(DiscoveryRecords, QuestionIsExactlyTavroUpToTheFirstNul) {
  // Each datagram is paired with whether it counts as a question. The bytes up to the first NUL,
  // or to the end, must be exactly "Tavro". The 256-byte and longer cases are refused even when
  // their prefix matches.
  struct Case {
    std::string datagram;
    bool question;
  } cases[] = {
      {"Tavro", true},
      {std::string("Tavro\0\x01\x02xyz", 9), true},
      {std::string("Tavro\0", 6), true},
      {"tavro", false},
      {"TAVRO", false},
      {"Tavro\n", false},
      {"Tavro ", false},
      {"Tav", false},
      {"TavroTavro", false},
      {"", false},
      {std::string("\0Tavro", 6), false},
      {std::string("Tavro\0", 6) + std::string(249, 'x'), true},   // 255 bytes
      {std::string("Tavro\0", 6) + std::string(250, 'x'), false},  // fills the 256-byte buffer
      {std::string("Tavro\0", 6) + std::string(400, 'x'), false},
  };
  // The hex dump and the length go into the message because many cases differ only in invisible
  // bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(c.question, IsDiscoveryRequest(reinterpret_cast<const uint8_t*>(c.datagram.data()), c.datagram.size()))
        << Hex(c.datagram) << " (" << c.datagram.size() << " bytes)";
  }
}

TEST(DiscoveryRecords, ReplyTxtAndInstanceName) {
  // The TXT record is one length byte followed by "#" and the port. "#5895" is 5 characters, so
  // the byte is 5, and "#65535" gives 6. Instance index 1 is shown as "#2", so names count from
  // one.
  EXPECT_EQ("port:5895;OFFICE", DiscoveryReply(5895, "OFFICE"));
  EXPECT_EQ(std::string("\x05#5895"), ServiceTxtRecord(5895));
  EXPECT_EQ(std::string("\x06#65535"), ServiceTxtRecord(65535));
  EXPECT_EQ("OFFICE - Tavro #2", ServiceInstanceName("OFFICE", 1));
  EXPECT_EQ("_vendrix_tavro._tcp.", std::string(kServiceType));
}

// --- the UDP responder ----------------------------------------------------------------

TEST_F(DiscoveryTest, ReplyNamesThePortAndTheComputer) {
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  ASSERT_EQ(port, endpoint().Port());
  const std::string name = WideToAnsi(RealComputerName().c_str());
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name, endpoint().ComputerName());
  UdpAsker asker;
  EXPECT_EQ("port:" + std::to_string(port) + ";" + name, asker.AskUntilAnswered(kDiscoveryPort));
}

TEST_F(DiscoveryTest, AnswersQuestionsOnlyAndKeepsServing) {
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  UdpAsker asker;
  // The first answer is the reference reply for every case that should be answered.
  const std::string expected = asker.AskUntilAnswered(kDiscoveryPort);
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* what;
    std::string datagram;
    bool answered;
  } cases[] = {
      {"the question", "Tavro", true},
      {"question, NUL and more", std::string("Tavro\0junk", 10), true},
      {"lower case", "tavro", false},
      {"line feed", "Tavro\n", false},
      {"too short", "Tav", false},
      {"empty", "", false},
      {"256 bytes", std::string("Tavro\0", 6) + std::string(250, 'x'), false},
      {"too long for the buffer", std::string("Tavro\0", 6) + std::string(1000, 'x'), false},
      {"large datagram", std::string(8000, 'T'), false},
  };
  for (const Case& c : cases) {
    // Silence is checked with a 300 ms wait and an answer with 2000 ms, which keeps the rejected
    // cases quick. An unanswered ask yields an empty string.
    EXPECT_EQ(c.answered ? expected : std::string(), asker.Ask(c.datagram, kDiscoveryPort, c.answered ? 2000 : 300))
        << c.what;
    // Whatever came before, the next question is answered.
    EXPECT_EQ(expected, asker.Ask("Tavro", kDiscoveryPort, 2000)) << "after " << c.what;
  }
  EXPECT_TRUE(endpoint().ResponderListening());
}

TEST_F(DiscoveryTest, AskerThatLeavesDoesNotEndTheResponder) {
  endpoint().Register(SomePort(), true);
  UdpAsker first;
  ASSERT_FALSE(first.AskUntilAnswered(kDiscoveryPort).empty());
  // Questions whose senders are gone before the answer: their answers bounce.
  for (int i = 0; i < 5; ++i) {
    // Each sender closes its socket before reading, so the reply goes to a closed loopback port.
    UdpAsker gone;
    gone.Send("Tavro", kDiscoveryPort);
    gone.Close();
  }
  // The next question waits behind theirs: its answer comes after the five
  // that bounced, and the one after it, once the responder has met what
  // the bounces left on its socket.
  UdpAsker next;
  EXPECT_FALSE(next.AskUntilAnswered(kDiscoveryPort).empty());
  EXPECT_FALSE(next.AskUntilAnswered(kDiscoveryPort).empty()) << "no answer after the bounces";
  EXPECT_TRUE(endpoint().ResponderListening());
}

TEST_F(DiscoveryTest, RestartsKeepDiscoveryGoing) {
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  UdpAsker asker;
  ASSERT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty());
  for (int i = 0; i < 20; ++i) {
    endpoint().Unregister();
    EXPECT_FALSE(endpoint().ResponderListening());
    // Re-registering with the endpoint's current port keeps the advertised port, so every restart
    // must produce the same reply as the first.
    endpoint().Register(static_cast<int>(endpoint().Port()), false);
    EXPECT_EQ("port:" + std::to_string(port) + ";" + endpoint().ComputerName(),
              asker.AskUntilAnswered(kDiscoveryPort))
        << "restart " << i;
  }
  // Register alone also replaces a running responder.
  for (int i = 0; i < 5; ++i) {
    // There is no Unregister here: Register itself has to replace the running responder, and
    // discovery must still answer each time.
    endpoint().Register(static_cast<int>(endpoint().Port()), false);
    EXPECT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty()) << "register " << i;
  }
}

TEST_F(DiscoveryTest, ResponderEndsWhenTheDiscoveryPortIsTaken) {
  // Binding the discovery port before the endpoint does makes the responder's own bind fail. The
  // assertion message covers a machine where the port is already held.
  SOCKET other = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = Loopback(kDiscoveryPort);
  ASSERT_EQ(0, bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a)) << "UDP 5895 in use on this machine";
  DebugLogOn log;  // it says when the responder gives up
  const std::string gaveUp = "UDP broadcast bind failed";
  // The debug log persists across tests, so earlier occurrences are counted first and the wait is
  // for one more.
  const size_t before = Occurrences(ReadFileText(Logger::Instance().Path()), gaveUp);
  endpoint().Register(SomePort(), true);
  EXPECT_TRUE(WaitForLines(Logger::Instance().Path(), gaveUp, before + 1)) << "the responder never gave up the port";
  EXPECT_FALSE(endpoint().ResponderListening());
  closesocket(other);
}

// --- the port probe -----------------------------------------------------------------------

TEST_F(DiscoveryTest, ProbeSkipsTakenPorts) {
  // Inside the block the base port is held, so the probe must move past it while staying at most
  // 1023 above it. Once the holder is released, the probe returns the base itself.
  const uint16_t base = SomePort();
  {
    PortHolder taken(base);
    ASSERT_TRUE(taken.Held());
    endpoint().ProbePort(base);
    EXPECT_GT(endpoint().Port(), base);
    EXPECT_LE(endpoint().Port(), base + 1023u);
  }
  endpoint().ProbePort(base);
  EXPECT_EQ(base, endpoint().Port());
}

// The product's own port taken: the client listens on the next one,
// advertises it and serves a phone there.
TEST_F(DiscoveryTest, ProductPortTakenMeansNextPortAdvertisedAndServed) {
  PortHolder taken(5895);  // ours, or already someone else's: taken either way
  // The raw pointer is kept for waiting on recorded calls. Ownership passes to the client, so the
  // pointer is valid only while client lives.
  auto* media = new RecordingMediaSink;
  KestraClientImpl client(0, 1, std::unique_ptr<MediaSink>(media), std::make_unique<FakeCameraTransport>());
  // Asked for 5895 while it is held, the client must listen on a higher port, and the endpoint
  // must advertise that same port.
  client.Startup(5895);
  const unsigned port = client.ListenPort();
  EXPECT_GT(port, 5895u);
  EXPECT_EQ(port, endpoint().Port());
  UdpAsker asker;
  EXPECT_EQ("port:" + std::to_string(port) + ";" + endpoint().ComputerName(), asker.AskUntilAnswered(kDiscoveryPort));

  PhoneSimOptions o;
  o.holdMs = -1;
  o.width = 640;
  o.height = 480;
  PhoneRun phone(static_cast<uint16_t>(port), o, nullptr);
  EXPECT_TRUE(media->WaitFor([](const std::vector<RecordingMediaSink::Call>& c) { return !c.empty(); }, 5000));
  EXPECT_TRUE(client.IsConnected());
  client.Stop();
  // Stopping the client while the phone holds the connection must end with the phone receiving a
  // goodbye.
  EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
}

// --- DNS-SD -----------------------------------------------------------------------------------

class DnssdTest : public DiscoveryTest {
protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps separate test processes from sharing the record file. The file is
    // deleted first so Records sees only this test's lines.
    record_ = std::wstring(temp) + L"tavro-fake-dnssd-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(record_.c_str());
    // The fake library reads these variables: where to write its record lines and, when set, which
    // result to return. Clearing the result makes registration succeed by default.
    SetEnvironmentVariableW(L"TAVRO_FAKE_DNSSD_LOG", record_.c_str());
    SetEnvironmentVariableW(L"TAVRO_FAKE_DNSSD_RESULT", nullptr);
    // Adds the fake library's folder to the process's DLL search directories. A null cookie stops
    // the test in SetUp.
    cookie_ = AddDllDirectory((ProgramFolder() + L"\\fakednssd").c_str());
    ASSERT_NE(nullptr, cookie_);
  }
  void TearDown() override {
    DiscoveryTest::TearDown();
    // Unloading means the next test loads the library afresh, with that test's environment.
    DnssdLibrary::Instance().Unload();
    if (cookie_) RemoveDllDirectory(cookie_);
    SetEnvironmentVariableW(L"TAVRO_FAKE_DNSSD_LOG", nullptr);
    DeleteFileW(record_.c_str());
  }
  std::vector<std::string> Records() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(record_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  static std::string Registration(const std::string& name, unsigned port) {
    // The expected line uses ref=? to match WithoutRef, and its txt field is the hex of
    // ServiceTxtRecord.
    return "register ref=? flags=0 if=0 name=" + name + " type=_vendrix_tavro._tcp. domain=(default) host=(default) port=" +
           std::to_string(port) + " txt=" + Hex(ServiceTxtRecord(port));
  }
  // The record line without its reference number.
  static std::string WithoutRef(const std::string& line) {
    // For example, "register ref=12 flags=0" becomes "register ref=? flags=0". A line without
    // "ref=", or with no space after it, comes back unchanged.
    const size_t at = line.find("ref=");
    const size_t end = line.find(' ', at);
    if (at == std::string::npos || end == std::string::npos) return line;
    return line.substr(0, at) + "ref=?" + line.substr(end);
  }

  std::wstring record_;
  DLL_DIRECTORY_COOKIE cookie_ = nullptr;
};

TEST_F(DnssdTest, OneInstanceRegistersUnderTheDefaultName) {
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  EXPECT_EQ(kDNSServiceErr_NoError, endpoint().LastRegisterResult());
  EXPECT_TRUE(DnssdLibrary::Instance().Loaded());
  endpoint().Unregister();
  const std::vector<std::string> lines = Records();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(Registration("(default)", port), WithoutRef(lines[0]));
  // "register ref=" is 13 characters, so this extracts the reference value. The deallocation must
  // name the same reference the registration got.
  EXPECT_EQ("deallocate ref=" + lines[0].substr(13, lines[0].find(' ', 13) - 13), lines[1]);
}

TEST_F(DnssdTest, SeveralInstancesRegisterNumberedNames) {
  // Two instances, this one at index 1, register under the computer name followed by " - Tavro
  // #2".
  endpoint().SetInstances(2, 1);
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  const std::string name = Utf8(RealComputerName()) + " - Tavro #2";
  EXPECT_EQ(name, endpoint().LastServiceName());
  ASSERT_FALSE(Records().empty());
  EXPECT_EQ(Registration(name, port), WithoutRef(Records()[0]));
}

TEST_F(DnssdTest, NamesAreUtf8AndTheReplyAnsi) {
  const std::wstring name = L"B\u00FCro-\u00C9t\u00E9";
  endpoint().SetComputerName(name);
  endpoint().SetInstances(3, 2);
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  // These are the UTF-8 bytes of the wide name plus the suffix for index 2. Comparing the hex
  // shows exactly which byte differs.
  const std::string utf8 = "B\xC3\xBCro-\xC3\x89t\xC3\xA9 - Tavro #3";
  EXPECT_EQ(Hex(utf8), Hex(endpoint().LastServiceName()));
  ASSERT_FALSE(Records().empty());
  EXPECT_EQ(Registration(utf8, port), WithoutRef(Records()[0]));
  UdpAsker asker;
  // The UDP reply instead carries the ANSI conversion of the same name.
  EXPECT_EQ("port:" + std::to_string(port) + ";" + WideToAnsi(name.c_str()), asker.AskUntilAnswered(kDiscoveryPort));
}

TEST_F(DnssdTest, EachRestartReplacesTheRegistration) {
  endpoint().SetInstances(2, 0);
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  endpoint().Unregister();
  endpoint().Register(static_cast<int>(endpoint().Port()), false);
  endpoint().Unregister();
  std::vector<std::string> lines = Records();
  // Two cycles give register, deallocate, register, deallocate. The second registration matches
  // the first except for its reference.
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(0u, lines[0].find("register"));
  EXPECT_EQ(0u, lines[1].find("deallocate"));
  EXPECT_EQ(WithoutRef(lines[0]), WithoutRef(lines[2]));  // same name, same port
  EXPECT_EQ(0u, lines[3].find("deallocate"));
}

TEST_F(DnssdTest, FailedRegistrationStillAnswersDiscovery) {
  // The fake returns this value from registration. The endpoint must report it and still keep its
  // UDP responder running.
  SetEnvironmentVariableW(L"TAVRO_FAKE_DNSSD_RESULT", L"-65537");
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  EXPECT_EQ(-65537, endpoint().LastRegisterResult());
  UdpAsker asker;
  EXPECT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty());
  endpoint().Unregister();  // nothing to deallocate
  // Only the register line remains, because a failed registration leaves nothing to deallocate.
  EXPECT_EQ(1u, Records().size());
}

// With several copies of the program, the one serving a phone withdraws its
// service and its responder, and comes back on the same port afterwards;
// one copy alone stays advertised.
TEST_F(DnssdTest, BusyInstanceIsWithdrawnWhileItServesAPhone) {
  // Each pass runs a client as the last of count instances. The records are cleared so each pass
  // is checked on its own.
  for (int count : {2, 1}) {
    DeleteFileW(record_.c_str());
    auto* media = new RecordingMediaSink;
    KestraClientImpl client(count - 1, count, std::unique_ptr<MediaSink>(media),
                            std::make_unique<FakeCameraTransport>());
    client.Startup(SomePort());
    const unsigned port = client.ListenPort();
    UdpAsker asker;
    ASSERT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty());
    // Atomic because the command callback runs on the client's thread while this thread polls it.
    std::atomic<int> commands{0};
    client.SetPhoneCommandCallback([&](int) { ++commands; });
    {
      PhoneSimOptions o;
      o.holdMs = -1;
      o.width = 640;
      o.height = 480;
      // A command as soon as the stream begins: once it has been read, the
      // connection's set-up (the withdrawal included) is over.
      o.commands = {{static_cast<uint8_t>(PhoneCommandCode::Snapshot), 0, 0}};
      PhoneRun phone(static_cast<uint16_t>(port), o, nullptr);
      ASSERT_TRUE(media->WaitFor([](const std::vector<RecordingMediaSink::Call>& c) { return !c.empty(); }, 30000));
      ASSERT_TRUE(road::WaitUntil([&] { return commands > 0; }, 30000)) << "the client never read the phone's command";
      // With two instances, the busy one stops its responder, so a short ask gets no answer. A
      // single instance keeps answering.
      EXPECT_EQ(count == 1, endpoint().ResponderListening()) << count;
      if (count == 1) {
        EXPECT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty()) << count;
      } else {
        EXPECT_TRUE(asker.Ask("Tavro", kDiscoveryPort, 500).empty()) << count;
      }
      client.Disconnect();
      phone.Wait();
    }
    // After the phone disconnects, the client answers again with the same port.
    EXPECT_EQ("port:" + std::to_string(port) + ";" + endpoint().ComputerName(),
              asker.AskUntilAnswered(kDiscoveryPort))
        << count;
    client.Stop();
    std::vector<std::string> lines;
    // Only the first word of each record is kept, so the order of operations is compared without
    // names or references.
    for (const std::string& l : Records()) lines.push_back(l.substr(0, l.find(' ')));
    if (count == 2) {
      EXPECT_EQ((std::vector<std::string>{"register", "deallocate", "register", "deallocate"}), lines);
      ASSERT_EQ(4u, Records().size());
      EXPECT_EQ(WithoutRef(Records()[0]), WithoutRef(Records()[2]));
    } else {
      EXPECT_EQ((std::vector<std::string>{"register", "deallocate"}), lines);
    }
  }
}

// Without the library: the error is logged and discovery still works.
TEST_F(DiscoveryTest, MissingLibraryIsLoggedAndDiscoveryGoesOn) {
  // This fixture adds no fake folder, and unloading first forces a fresh load attempt, which must
  // fail.
  DnssdLibrary::Instance().Unload();
  // Debug mode makes the log lines checked at the end get written. It is switched off before the
  // log is read.
  g_debugMode = true;
  const uint16_t port = SomePort();
  endpoint().Register(port, true);
  EXPECT_FALSE(DnssdLibrary::Instance().Loaded());
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning, endpoint().LastRegisterResult());
  UdpAsker asker;
  EXPECT_FALSE(asker.AskUntilAnswered(kDiscoveryPort).empty());
  endpoint().Unregister();
  g_debugMode = false;
  const std::string log = ReadFileText(Logger::Instance().Path());
  // The logged code is the numeric value of kDNSServiceErr_ServiceNotRunning, written after the
  // port in brackets.
  EXPECT_NE(std::string::npos, log.find("]  Bonjour register [" + std::to_string(port) + "] - -65563\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("UDP broadcast...")) << log;
  EXPECT_NE(std::string::npos, log.find("*** Received UDP BroadCast: Tavro")) << log;
}

}  // namespace
