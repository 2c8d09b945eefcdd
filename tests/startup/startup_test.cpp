// Start-up: switches, instance choice and mutexes, exit codes (in process,
// with stand-in services), and the real Tavro.exe handing over to a running
// instance and writing its debug log.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/app/firewall/firewall_relaunch.h"
#include "client/app/frame/main_frame.h"
#include "client/app/startup/instance.h"
#include "client/app/startup/startup.h"
#include "shared/low_integrity.h"
#include "tests/program/program_support.h"
#include "tests/road/road_support.h"

namespace {

bool MutexExists(const wchar_t* name) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

TEST(Switches, FoundAnywhereWithoutCase) {
  struct {
    const wchar_t* cmd;
    const wchar_t* name;
    bool found;
  } cases[] = {
      {L"/debug", L"/debug", true},
      {L"/DEBUG", L"/debug", true},
      {L"x/Silentx", L"/silent", true},
      {L"--verbose /silentmode", L"/silent", true},
      {L"", L"/debug", false},
      {L"debug", L"/debug", false},
      {nullptr, L"/debug", false},
  };
  for (auto& c : cases) EXPECT_EQ(HasSwitch(c.cmd, c.name), c.found) << (c.cmd ? c.cmd : L"(null)");
}

TEST(Instances, IndicesAndNamesForOneToFourStarts) {
  LowIntegrityAttributes lowIntegrity;
  SECURITY_ATTRIBUTES& sa = *lowIntegrity.get();
  struct Expect {
    bool taken;
    int index, count;
    const wchar_t* name;
  };
  struct Case {
    int cameras;
    std::vector<Expect> starts;
  } cases[] = {
      {0, {{false, 0, 1, L"Global\\TavroMutex"}, {true, 0, 1, L""}}},
      {1, {{false, 0, 1, L"Global\\TavroMutex"}, {true, 0, 1, L""}, {true, 0, 1, L""}}},
      {2, {{false, 0, 2, L"Global\\TavroMutex_1"}, {false, 1, 2, L"Global\\TavroMutex_2"}, {true, 0, 1, L""}}},
      {3,
       {{false, 0, 3, L"Global\\TavroMutex_1"},
        {false, 1, 3, L"Global\\TavroMutex_2"},
        {false, 2, 3, L"Global\\TavroMutex_3"},
        {true, 0, 1, L""}}},
  };
  for (const Case& c : cases) {
    std::vector<HANDLE> held;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      InstanceChoice got = ChooseInstance(c.cameras, &sa);
      const Expect& e = c.starts[i];
      SCOPED_TRACE(testing::Message() << c.cameras << " cameras, start " << i + 1);
      EXPECT_EQ(got.taken, e.taken);
      if (!e.taken) {
        EXPECT_NE(got.mutex, nullptr);
        EXPECT_EQ(got.index, e.index);
        EXPECT_EQ(got.count, e.count);
        EXPECT_EQ(got.mutexName, e.name);
        held.push_back(got.mutex);
      }
    }
    if (c.cameras >= 2) {
      // Once the first instance ends, the next start takes its index again.
      CloseHandle(held.front());
      held.erase(held.begin());
      InstanceChoice again = ChooseInstance(c.cameras, &sa);
      EXPECT_FALSE(again.taken);
      EXPECT_EQ(again.index, 0);
      held.push_back(again.mutex);
      // With several cameras the single name is never created.
      EXPECT_FALSE(MutexExists(L"Global\\TavroMutex"));
    }
    for (HANDLE h : held) CloseHandle(h);
  }
}

// Stand-in services: a main window that closes itself, or none.
class FakeServices : public StartupServices {
public:
  int cameras = 0;
  bool needRename = false;
  bool frameFails = false;
  int firewallChecks = 0, firewallRepairs = 0;
  bool mutexAtFirewallCheck = false;
  bool frameAtFirewallCheck = true;
  int renamed = 0, cleanups = 0, releases = 0;
  bool mutexDuringRename = false;
  bool mutexDuringRepair = false;
  bool mutexHeldByFrame = false;
  bool frameVisible = false;
  int index = -1, count = -1;

  int CountDriverCameras() override { return cameras; }
  bool CamerasNeedRename() override { return needRename; }
  void RenameCameras() override {
    ++renamed;
    mutexDuringRename = MutexExists(L"Global\\TavroMutex");
  }
  void SetInstance(int i, int c) override {
    index = i;
    count = c;
  }
  void CheckFirewall() override {
    ++firewallChecks;
    mutexAtFirewallCheck = MutexExists(L"Global\\TavroMutex");
    frameAtFirewallCheck = frame != nullptr;
  }
  int RepairFirewall() override {
    ++firewallRepairs;
    mutexDuringRepair = MutexExists(L"Global\\TavroMutex") || MutexExists(L"Global\\TavroMutex_1");
    return FirewallRepairExitCode(FirewallCheck::kRepaired);
  }
  HWND CreateMainFrame(const SIZE& size) override {
    if (frameFails) return nullptr;
    mutexHeldByFrame = MutexExists(L"Global\\TavroMutex");
    HWND w = CreateWindowExW(0, L"STATIC", L"Vendrix Tavro", WS_OVERLAPPEDWINDOW, 0, 0, size.cx, size.cy, nullptr,
                             nullptr, nullptr, nullptr);
    frame = w;
    // Once the loop runs: note the visibility, then quit as the tray's exit does.
    SetTimer(w, 1, 50, nullptr);
    return w;
  }
  void Cleanup() override { ++cleanups; }
  void Release() override { ++releases; }
  HWND frame = nullptr;
};

// Drives the fake frame from inside Run's message loop.
int RunWithTimerQuit(FakeServices& s, const wchar_t* cmd, int show) {
  // The STATIC window class has its own window procedure; handle our timer
  // through a thread hook on the message loop instead.
  static FakeServices* current;
  current = &s;
  HHOOK hook = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        MSG* m = reinterpret_cast<MSG*>(lp);
        if (code >= 0 && wp == PM_REMOVE && m->message == WM_TIMER && m->hwnd == current->frame) {
          KillTimer(m->hwnd, 1);
          current->frameVisible = IsWindowVisible(m->hwnd) != FALSE;
          PostQuitMessage(kExitNormal);
        }
        return CallNextHookEx(nullptr, code, wp, lp);
      },
      nullptr, GetCurrentThreadId());
  int code = ::Run(cmd, show, s);
  UnhookWindowsHookEx(hook);
  return code;
}

TEST(Run, NormalStartRunsTheLoopAndEndsWithItsCode) {
  FakeServices s;
  EXPECT_EQ(RunWithTimerQuit(s, L"", SW_SHOWNORMAL), kExitNormal);
  EXPECT_TRUE(s.mutexHeldByFrame);
  EXPECT_TRUE(s.frameVisible);
  EXPECT_EQ(s.index, 0);
  EXPECT_EQ(s.count, 1);
  // WM_QUIT came while the window still existed: clean-up, then it is destroyed.
  EXPECT_EQ(s.cleanups, 1);
  EXPECT_FALSE(IsWindow(s.frame));
  EXPECT_FALSE(MutexExists(L"Global\\TavroMutex")) << "the mutex is closed after the loop";
  EXPECT_EQ(s.releases, 1);
  EXPECT_GT(g_frameMinTrackSize.cx, 640);
  EXPECT_GT(g_frameMinTrackSize.cy, 360 + GetToolBarHeight());
}

TEST(Run, SilentStartKeepsTheWindowHidden) {
  FakeServices s;
  EXPECT_EQ(RunWithTimerQuit(s, L"/silent", SW_SHOWNORMAL), kExitNormal);
  EXPECT_FALSE(s.frameVisible);
}

TEST(Run, FailedMainWindowIsNotACleanExit) {
  FakeServices s;
  s.frameFails = true;
  int code = ::Run(L"", SW_SHOWNORMAL, s);
  EXPECT_EQ(code, kExitStartupFailed);
  EXPECT_NE(code, kExitNormal);
  EXPECT_NE(code, kExitEarly);
  EXPECT_FALSE(MutexExists(L"Global\\TavroMutex"));
}

TEST(Run, RenameRunTakesNoMutexAndEndsWithZero) {
  for (bool need : {false, true}) {
    FakeServices s;
    s.needRename = need;
    EXPECT_EQ(::Run(L"/rename", SW_SHOWNORMAL, s), kExitEarly);
    EXPECT_EQ(s.renamed, need ? 1 : 0);
    EXPECT_FALSE(s.mutexDuringRename);
    EXPECT_EQ(s.index, -1) << "no instance was chosen";
    EXPECT_FALSE(MutexExists(L"Global\\TavroMutex"));
  }
}

// The firewall step runs once per normal start, holding the instance,
// before the main window; the start goes on after it.
TEST(Run, FirewallIsCheckedBeforeTheMainWindow) {
  FakeServices s;
  EXPECT_EQ(RunWithTimerQuit(s, L"/silent", SW_SHOWNORMAL), kExitNormal);
  EXPECT_EQ(s.firewallChecks, 1);
  EXPECT_EQ(s.firewallRepairs, 0);
  EXPECT_TRUE(s.mutexAtFirewallCheck);
  EXPECT_FALSE(s.frameAtFirewallCheck);
}

// The elevated copy only repairs the rules: no instance, no window; it ends
// with the repair's code.
TEST(Run, FirewallRepairRunTakesNoInstanceAndNoWindow) {
  FakeServices s;
  s.cameras = 2;
  EXPECT_EQ(::Run(L"\"C:\\Tavro.exe\" /pass_firewall", SW_SHOWNORMAL, s),
            FirewallRepairExitCode(FirewallCheck::kRepaired));
  EXPECT_EQ(s.firewallRepairs, 1);
  EXPECT_EQ(s.firewallChecks, 0);
  EXPECT_FALSE(s.mutexDuringRepair);
  EXPECT_EQ(s.index, -1) << "no instance was chosen";
  EXPECT_EQ(s.frame, nullptr);
  EXPECT_EQ(s.releases, 1);
}

TEST(Run, TakenInstanceEndsWithZeroWithoutWindow) {
  LowIntegrityAttributes lowIntegrity;
  SECURITY_ATTRIBUTES& sa = *lowIntegrity.get();
  HANDLE other = CreateMutexW(&sa, FALSE, L"Global\\TavroMutex");
  FakeServices s;
  EXPECT_EQ(::Run(L"/silent", SW_SHOWNORMAL, s), kExitEarly);
  EXPECT_EQ(s.frame, nullptr);
  CloseHandle(other);
}

// --- The real program -------------------------------------------------------

using program::LogPath;
using program::Proc;
using program::ReadFileText;
using program::TavroExe;
using program::WaitForMainWindow;

// The program's filter libraries registered as an installation has them,
// for the tests of the real program.
class InstalledProgram : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraSource.ax") + L"\""), 0);
  }
  void TearDown() override { road::UnregisterFilterLibraries(); }
};

TEST_F(InstalledProgram, WithoutItsFilterLibrariesTheProgramAsksForAReinstall) {
  road::UnregisterFilterLibraries();
  Proc p;
  ASSERT_TRUE(program::Start(p, TavroExe(), L""));
  HWND box = nullptr;
  for (int i = 0; i < 400 && !box; ++i, Sleep(50)) box = FindWindowW(L"#32770", L"Error");
  ASSERT_NE(box, nullptr) << "no error message";
  wchar_t text[128] = {};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t t[128] = {};
        GetWindowTextW(child, t, 128);
        if (wcsstr(t, L"reinstall")) wcscpy(reinterpret_cast<wchar_t*>(out), t);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, L"Please reinstall Tavro!");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(p.Wait(20000), static_cast<DWORD>(kExitStartupFailed));
  EXPECT_EQ(FindWindowW(L"TavroMainFrame", nullptr), nullptr);
}

TEST_F(InstalledProgram, SecondStartHandsOverToTheRunningInstance) {
  DeleteFileW(LogPath());
  Proc first;
  ASSERT_TRUE(program::Start(first, TavroExe(), L"/silent /debug"));
  HWND w = WaitForMainWindow(20000);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w)) << "/silent starts hidden";
  wchar_t title[64] = {};
  GetWindowTextW(w, title, 64);
  EXPECT_STREQ(title, L"Vendrix Tavro");

  // A start with /silent exits at once and leaves the window as it is.
  Proc silent;
  ASSERT_TRUE(program::Start(silent, TavroExe(), L"/SILENT"));
  EXPECT_EQ(silent.Wait(20000), static_cast<DWORD>(kExitEarly));
  EXPECT_FALSE(IsWindowVisible(w));

  // "/rename" takes no mutex and activates nothing either.
  Proc rename;
  ASSERT_TRUE(program::Start(rename, TavroExe(), L"/rename"));
  EXPECT_EQ(rename.Wait(20000), static_cast<DWORD>(kExitEarly));
  EXPECT_FALSE(IsWindowVisible(w));

  // Nor does the elevated firewall repair, which ends with the outcome of its
  // run against Wine's firewall.
  Proc repair;
  ASSERT_TRUE(program::Start(repair, TavroExe(), L"/pass_firewall"));
  const DWORD repairCode = repair.Wait(20000);
  EXPECT_NE(repairCode, STILL_ACTIVE);
  EXPECT_EQ(static_cast<DWORD>(FirewallRepairExitCode(FirewallCheckFromExitCode(repairCode))), repairCode);
  EXPECT_FALSE(IsWindowVisible(w));

  // A plain second start brings the hidden window forward and exits.
  Proc second;
  ASSERT_TRUE(program::Start(second, TavroExe(), L""));
  EXPECT_EQ(second.Wait(20000), static_cast<DWORD>(kExitEarly));
  EXPECT_TRUE(IsWindowVisible(w));

  // The debug log has its header, the system and the start-up lines.
  std::string log = ReadFileText(LogPath());
  EXPECT_EQ(log.rfind("LOG *********** ", 0), 0u) << log;
  EXPECT_NE(log.find("]  Microsoft Windows 10\r\n[", 0), std::string::npos) << log;
  EXPECT_NE(log.find("]  Instance 0 of 1 (Global\\TavroMutex)\r\n"), std::string::npos) << log;

  // The tray's confirmed exit ends the program normally.
  PostMessageW(w, WM_CLOSE, 1, 0);
  EXPECT_EQ(first.Wait(20000), static_cast<DWORD>(kExitNormal));
}

TEST_F(InstalledProgram, NoLogWithoutDebug) {
  DeleteFileW(LogPath());
  Proc p;
  ASSERT_TRUE(program::Start(p, TavroExe(), L""));
  HWND w = WaitForMainWindow(20000);
  ASSERT_NE(w, nullptr);
  // The window exists a moment before it is shown.
  for (int i = 0; i < 200 && !IsWindowVisible(w); ++i) Sleep(50);
  EXPECT_TRUE(IsWindowVisible(w));
  PostMessageW(w, WM_CLOSE, 1, 0);
  EXPECT_EQ(p.Wait(20000), static_cast<DWORD>(kExitNormal));
  EXPECT_EQ(GetFileAttributesW(LogPath()), INVALID_FILE_ATTRIBUTES);
}

TEST(Program, FindsProcessesByWholeFileNameOnly) {
  // Copies of a harmless program under look-alike names.
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring dir = std::wstring(tmp) + L"tavro_find_test";
  CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring lookalike = dir + L"\\NotTavro.exe", upper = dir + L"\\TAVRO.EXE";
  ASSERT_TRUE(CopyFileW(self, lookalike.c_str(), FALSE));
  EXPECT_EQ(FindProcessByExeName(L"Tavro.exe"), 0u);
  // (program::Start tries again while Wine refuses the start of a file
  // copied a moment ago, as it has been seen to on a busy machine.)
  auto start = [](Proc& p, const std::wstring& exe) { return program::Start(p, exe, L"--sleep-ms 60000"); };
  Proc a;
  ASSERT_TRUE(start(a, lookalike));
  // Listed under its name once it has started (a while on a busy machine).
  ASSERT_TRUE(road::WaitUntil([&] { return FindProcessByExeName(L"NotTavro.exe") == a.pi.dwProcessId; }, 60000, 50));
  EXPECT_EQ(FindProcessByExeName(L"Tavro.exe"), 0u) << "a substring must not match";
  ASSERT_TRUE(CopyFileW(self, upper.c_str(), FALSE));
  Proc b;
  ASSERT_TRUE(start(b, upper));
  EXPECT_TRUE(road::WaitUntil([&] { return FindProcessByExeName(L"Tavro.exe") == b.pi.dwProcessId; }, 60000, 50));
  TerminateProcess(a.pi.hProcess, 0);
  TerminateProcess(b.pi.hProcess, 0);
  WaitForSingleObject(a.pi.hProcess, 60000);
  WaitForSingleObject(b.pi.hProcess, 60000);
  DeleteFileW(lookalike.c_str());
  DeleteFileW(upper.c_str());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode for the process search test: just stay alive for a while.
  if (argc == 3 && std::string(argv[1]) == "--sleep-ms") {
    Sleep(static_cast<DWORD>(atoi(argv[2])));
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
