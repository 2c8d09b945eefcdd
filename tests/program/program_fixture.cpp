/*
 * Starts a fresh Tavro.exe for each test with only KestraRender.ax registered, and waits until its
 * main window exists and discovery answers; TearDown closes it only while it still runs. Log and
 * Count reread the whole log file on every call.
 */
#include <winsock2.h>

#include "tests/program/program_fixture.h"

#include "client/link/link_network.h"
#include "tests/link/link_test_support.h"
#include "tests/road/road_support.h"

namespace program {

PhoneSimOptions Streaming() {
  PhoneSimOptions o;
  o.realTime = true;
  o.loops = 0;  // until stopped
  o.holdMs = -1;
  o.startTimeoutMs = 600000;
  return o;
}

void TavroProgramTest::SetUp() {
  road::UnregisterFilterLibraries();
  ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
  // Deleted before the start so Count sees only this run's lines.
  DeleteFileW(LogPath());
  ASSERT_TRUE(Start(tavro_, TavroExe(), L"/debug"));
  frame_ = WaitForMainWindow(kWaitMs, tavro_.pi.dwProcessId);
  ASSERT_NE(frame_, nullptr);
  UdpAsker asker;
  discovery_ = asker.AskUntilAnswered(kDiscoveryPort);
}

void TavroProgramTest::TearDown() {
  if (tavro_.ok && tavro_.Wait(0) == STILL_ACTIVE) {
    PostMessageW(frame_, WM_CLOSE, kConfirmedExit, 0);
    tavro_.Wait(30000);
  }
  road::UnregisterFilterLibraries();
}

std::string TavroProgramTest::Log() { return ReadFileText(LogPath()); }

size_t TavroProgramTest::Count(const char* line) { return Occurrences(Log(), line); }

}  // namespace program
