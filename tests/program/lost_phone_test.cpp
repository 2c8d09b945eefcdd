// A phone that leaves the network without a word (out of range, its Wi-Fi
// switched off, its battery out): its packets stop, no FIN comes, and the
// running Tavro.exe must still notice that it has gone, so that the next
// phone is served and discovery answers again. The network is made to lose
// the phone's packets by lost-phone-check.sh, which runs this program in the
// tests' network namespace and answers its requests on TAVRO_NET_CONTROL
// (host:port; one line a request, one line an answer).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/link/link_network.h"
#include "client/link/protocol.h"
#include "tests/harness/skip.h"
#include "tests/link/link_test_support.h"
#include "tests/program/program_fixture.h"
#include "tests/road/road_support.h"

namespace {

SocketsUp g_sockets;

// The check script's control of this namespace's network.
class NetworkControl {
public:
  // "" when it answered "ok", else what went wrong.
  static std::string Ask(const std::string& request) {
    const char* address = std::getenv("TAVRO_NET_CONTROL");
    if (!address || !*address) return "TAVRO_NET_CONTROL is not set (run by tests/program/lost-phone-check.sh)";
    const std::string text(address);
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return "TAVRO_NET_CONTROL is no host:port: " + text;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = Loopback(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &to.sin_addr);
    DWORD timeout = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      answer = "cannot reach the network control at " + text;
    } else {
      const std::string line = request + "\n";
      send(s, line.data(), static_cast<int>(line.size()), 0);
      char c;
      while (recv(s, &c, 1, 0) == 1 && c != '\n') answer += c;
      if (answer == "ok" || answer.rfind("ok ", 0) == 0) answer.clear();
      else if (answer.empty()) answer = "no answer to \"" + request + "\"";
    }
    closesocket(s);
    return answer;
  }
};

using program::Streaming;

// A test that leaves packets dropped would cut the next test's phones off.
class TavroLostPhone : public program::TavroProgramTest {
protected:
  void TearDown() override {
    EXPECT_EQ(NetworkControl::Ask("restore"), "");
    program::TavroProgramTest::TearDown();
  }
};

// The phone's packets are lost from one moment on, both ways; Tavro.exe
// ends the connection as for a closed one and serves the next phone.
TEST_F(TavroLostPhone, APhoneThatVanishesFromTheNetworkIsNoticedAndTheNextOneServed) {
  const size_t running = Count("*** Running ***"), ends = Count("<< NET loop end");
  auto gone = std::make_unique<PhoneRun>(kPhonePort, Streaming(), &LoadedClip("media-bars.flv"));
  ASSERT_TRUE(gone->WaitForMessage("Start", kWaitMs)) << gone->ConnectError();
  ASSERT_TRUE(road::WaitUntil([&] { return Count("*** Running ***") > running; }, kWaitMs)) << Log();

  ASSERT_EQ(NetworkControl::Ask("drop " + std::to_string(kPhonePort)), "");
  const DWORD dropped = GetTickCount();
  const bool noticed = road::WaitUntil([&] { return Count("<< NET loop end") > ends; }, 30000, 100);
  const DWORD tookMs = GetTickCount() - dropped;
  if (noticed) std::printf("Tavro.exe noticed the phone had gone %lu ms after its packets were lost\n", tookMs);
  ASSERT_TRUE(noticed) << "no end of the connection within 30 s of the phone's packets being lost\n" << Log();
  const std::string log = Log();
  const size_t failed = log.rfind("NET read failed");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(failed, log.rfind("<< NET loop end")) << log;
  EXPECT_FALSE(gone->Done()) << "the phone itself never closed the connection";

  // The network is back: discovery answers again, and a phone is served.
  ASSERT_EQ(NetworkControl::Ask("restore"), "");
  gone.reset();
  UdpAsker asker;
  EXPECT_EQ(asker.AskUntilAnswered(kDiscoveryPort).rfind("port:5895;", 0), 0u) << "discovery answers again";
  const size_t before = Count("*** Running ***");
  PhoneRun next(kPhonePort, Streaming(), &LoadedClip("media-bars.flv"));
  ASSERT_TRUE(next.WaitForMessage("Start", kWaitMs)) << next.ConnectError();
  EXPECT_TRUE(road::WaitUntil([&] { return Count("*** Running ***") > before; }, kWaitMs)) << Log();
}

// A phone that is only quiet (it sends nothing after its start information
// but is still there) stays connected well past the time a vanished phone
// is given: its system answers the probes.
TEST_F(TavroLostPhone, APhoneThatIsOnlyQuietStaysConnected) {
  const size_t running = Count("*** Running ***"), ends = Count("<< NET loop end");
  PhoneSimOptions o = Streaming();
  o.fault = PhoneFault::Stall;
  o.faultAt = 0;
  PhoneRun quiet(kPhonePort, o, &LoadedClip("media-bars.flv"));
  ASSERT_TRUE(quiet.WaitForMessage("Start", kWaitMs)) << quiet.ConnectError();
  ASSERT_TRUE(road::WaitUntil([&] { return Count("*** Running ***") > running; }, kWaitMs)) << Log();
  // Twice the time in which a vanished phone is noticed.
  EXPECT_FALSE(road::WaitUntil([&] { return Count("<< NET loop end") > ends || quiet.Done(); }, 40000, 200))
      << "the quiet phone's connection ended\n"
      << Log();
  quiet.Stop();
  EXPECT_TRUE(road::WaitUntil([&] { return Count("<< NET loop end") > ends; }, kWaitMs))
      << "the phone's close, once it hangs up\n"
      << Log();
}

}  // namespace
