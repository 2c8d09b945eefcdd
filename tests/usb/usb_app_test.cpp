// Tavro.exe as a user runs it, with its USB path: the program of this
// build's 64-bit folder is started with "/debug" and the usbmuxd address in
// its environment (USBMUXD_SOCKET_ADDRESS), and is watched from outside:
// through its debug log, the usbmuxd service it talks to, the phones it
// serves and a camera application in another process (the camera probe).
//
//   UsbProgram.*          a simulated iPhone behind the fake usbmuxd streams
//                         to the program; the camera "Tavro" shows its picture
//   RealUsbmuxdProgram.*  the program subscribes to Debian's usbmuxd daemon
//                         (started and bridged by real-usbmuxd-check.sh,
//                         which passes its address and log) and keeps
//                         serving Wi-Fi meanwhile
//
// Tavro.exe takes the machine-wide names (its mutex, the camera, the phone
// port 5895): SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "client/link/logger.h"
#include "client/link/protocol.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/harness/process_start.h"
#include "tests/road/road_probe.h"
#include "tests/road/road_support.h"
#include "tests/usb/usb_phone.h"
#include "tests/usb/usb_test_support.h"

namespace {

SocketsUp g_sockets;

constexpr DWORD kWaitMs = 30000;  // wide: Wine and the machine are shared
constexpr DWORD kClosedNormally = 1;  // Tavro.exe's exit code after the confirmed exit
constexpr int kTolerance = 24;

std::string EnvA(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The clip of colour bars with a white band on top, 640 x 480.
const FlvClip& Bars() { return LoadedClip("media-bars.flv"); }

PhoneSimOptions Streaming(bool usb, const char16_t* name) {
  PhoneSimOptions o;
  o.realTime = true;
  o.loops = 0;  // until stopped
  o.holdMs = -1;
  o.usbFraming = usb;
  o.deviceName = name;
  return o;
}

// The running Tavro.exe, closed through its main window at the end.
class Program {
public:
  ~Program() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      Close(kWaitMs);
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    }
    CloseHandle(process_);
  }

  // Starts it with USBMUXD_SOCKET_ADDRESS set to `usbmuxdAddress`; true
  // once it runs its message loop.
  bool Start(const std::string& usbmuxdAddress) {
    DeleteFileW(Logger::DefaultPath().c_str());
    ScopedServiceAddress address;
    address.Set(usbmuxdAddress);  // inherited by the program
    const std::wstring exe = road::DistFile(L"Tavro.exe");
    std::wstring command = L"\"" + exe + L"\" /debug";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!harness::CreateProcessPatiently(exe.c_str(), command, FALSE, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return WaitLog("Message loop", kWaitMs);
  }

  std::string Log() const { return ReadFileText(Logger::DefaultPath()); }
  // Waits for `text` in the debug log, after the first `after` occurrences.
  bool WaitLog(const std::string& text, DWORD timeoutMs, int after = 0) const {
    return road::WaitUntil([&] { return Count(Log(), text) > after; }, timeoutMs, 100);
  }
  static int Count(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  // Ends the program as the tray's confirmed Exit does (closing the window
  // alone only hides it); the exit code, or STILL_ACTIVE.
  DWORD Close(DWORD timeoutMs) {
    if (HWND w = FindWindowW(L"TavroMainFrame", nullptr)) PostMessageW(w, WM_CLOSE, 1, 0);
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }

private:
  HANDLE process_ = nullptr;
};

// As an installation has it: the driver renderer library registered, no
// driver camera, so that the program chooses the shared-memory camera and
// registers the camera "Tavro" itself.
class InstalledProgram : public ::testing::Test {
protected:
  void SetUp() override {
    fakecam::RemoveAllCameras();
    road::UnregisterFilterLibraries();
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
  }
  void TearDown() override {
    road::UnregisterFilterLibraries();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vendrix\\Tavro\\Source");
  }

  // A Wi-Fi phone on the program's port, served up to its first media.
  void ExpectWifiPhoneServed(Program& program) {
    const int graphs = Program::Count(program.Log(), "BuildVideoGraph OK");
    PhoneRun wifi(kPhonePort, Streaming(false, u"WiFi Phone"), &Bars());
    EXPECT_TRUE(wifi.WaitForMessage("Start", kWaitMs)) << wifi.ConnectError();
    EXPECT_TRUE(program.WaitLog("BuildVideoGraph OK", kWaitMs, graphs)) << program.Log();
    wifi.Stop();
  }

};

using UsbProgram = InstalledProgram;
using RealUsbmuxdProgram = InstalledProgram;

// --- behind the fake usbmuxd ----------------------------------------------------------------

TEST_F(UsbProgram, AnIPhoneOnTheCableStreamsAndACameraApplicationSeesItsPicture) {
  FakeUsbmuxd fake;
  ASSERT_TRUE(fake.Start());
  Program program;
  ASSERT_TRUE(program.Start(fake.Address())) << program.Log();
  ASSERT_TRUE(WaitUntil([&] { return fake.ListenerCount() == 1; }, kWaitMs)) << "the program subscribes";

  UsbPhone phone({Streaming(true, u"Cable Phone")}, &Bars());
  fake.Attach(MakeFakeDevice(3, phone.Port()));
  ASSERT_TRUE(phone.WaitReceived("Start", kWaitMs)) << program.Log();
  for (const ClientMessage& m : phone.Received()) EXPECT_TRUE(m.framed) << "every command behind a frame header";
  ASSERT_TRUE(program.WaitLog("*** USB Running ***", kWaitMs)) << program.Log();
  ASSERT_TRUE(program.WaitLog("BuildVideoGraph OK", kWaitMs)) << program.Log();
  EXPECT_EQ(road::WaitForBarsInTheCamera(5, kTolerance), "");

  // The cable is pulled mid-stream: the USB connection ends, the program
  // keeps running and takes a Wi-Fi phone.
  fake.Detach(3);
  EXPECT_TRUE(program.WaitLog("<< USB loop end", kWaitMs)) << program.Log();
  ASSERT_TRUE(program.Running());
  ExpectWifiPhoneServed(program);
  EXPECT_EQ(1, phone.Connections());

  // Plugged in again once Wi-Fi is done: the iPhone is served again.
  fake.Attach(MakeFakeDevice(3, phone.Port()));
  ASSERT_TRUE(WaitUntil([&] { return phone.Connections() == 2; }, kWaitMs)) << program.Log();
  ASSERT_TRUE(program.WaitLog("*** USB Running ***", kWaitMs, 1)) << program.Log();

  // Exiting while it streams ends the connection without Bye, the
  // subscription and the program.
  EXPECT_EQ(program.Close(kWaitMs), kClosedNormally);
  for (const ClientMessage& m : phone.Received()) EXPECT_NE("Bye", ClientMessageName(m));
  EXPECT_TRUE(WaitUntil([&] { return fake.ListenerCount() == 0; }, 10000));
  fake.Stop();
}

// --- Debian's usbmuxd daemon ------------------------------------------------------------------

// The daemon's log (its -v -v lines) as far as it was written.
class DaemonLog {
public:
  explicit DaemonLog(std::wstring path) : path_(std::move(path)) {}
  std::string Text() const { return ReadFileText(path_); }
  // The number of the client that the daemon reported as listening (its
  // "Client N now LISTENING"), or "" while none is.
  std::string Listener() const {
    const std::string log = Text();
    const size_t at = log.rfind(" now LISTENING");
    if (at == std::string::npos) return std::string();
    const size_t start = log.rfind("Client ", at);
    return start == std::string::npos ? std::string() : log.substr(start + 7, at - start - 7);
  }
  // Whether that client's connection closed after it started listening.
  bool Closed(const std::string& client) const {
    const std::string log = Text();
    const size_t listening = log.rfind("Client " + client + " now LISTENING");
    return listening != std::string::npos &&
           log.find("Client " + client + " connection closed", listening) != std::string::npos;
  }

private:
  std::wstring path_;
};

TEST_F(RealUsbmuxdProgram, SubscribesToTheDaemonAndKeepsServingWifi) {
  const std::string address = EnvA("USBMUXD_SOCKET_ADDRESS");
  const std::string logPath = EnvA("TAVRO_REAL_USBMUXD_LOG");
  ASSERT_FALSE(address.empty() || logPath.empty()) << "run by tests/usb/real-usbmuxd-check.sh";
  DaemonLog daemon(Widen(logPath));

  Program program;
  ASSERT_TRUE(program.Start(address)) << program.Log();
  std::string listener;
  ASSERT_TRUE(WaitUntil([&] { return !(listener = daemon.Listener()).empty(); }, kWaitMs))
      << "the daemon saw no Listen\n" << daemon.Text() << program.Log();
  Sleep(3000);
  EXPECT_FALSE(daemon.Closed(listener)) << "the subscription stays open\n" << daemon.Text();
  EXPECT_EQ(std::string::npos, program.Log().find("usbmuxd_subscribe failed")) << program.Log();

  // Meanwhile the program still answers discovery and serves a Wi-Fi phone.
  UdpAsker asker;
  EXPECT_EQ(0u, asker.AskUntilAnswered(kPhonePort).rfind("port:5895;", 0));
  ExpectWifiPhoneServed(program);
  EXPECT_FALSE(daemon.Closed(listener)) << "and stays open while Wi-Fi serves\n" << daemon.Text();
  EXPECT_TRUE(program.Running());

  EXPECT_EQ(program.Close(kWaitMs), kClosedNormally);
  EXPECT_TRUE(WaitUntil([&] { return daemon.Closed(listener); }, 10000)) << "the program unsubscribed at its end";
}

}  // namespace
