// The fixture of the tests that run the real Tavro.exe (64-bit build) in its
// own process on the virtual display, as a user has it: the driver renderer
// library registered by the installer, no driver camera, so the program
// registers and serves the camera "Tavro"; a fresh debug log. SetUp returns
// once the program's window is up and its discovery responder answers (the
// phone link starts with the window). TearDown ends it as the tray's
// confirmed Exit does and unregisters the filter libraries.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/program/program_support.h"
#include "tools/phonesim/phone_sim.h"

namespace program {

// A phone that streams its clip over and over until it is stopped or the
// program closes its connection. A phone that waits behind another one waits
// as long as the test lets it (the probe's grabs take long on a loaded
// machine).
PhoneSimOptions Streaming();

class TavroProgramTest : public ::testing::Test {
protected:
  // How long the program's windows and phones are waited for.
  static constexpr DWORD kWaitMs = 30000;
  // WM_CLOSE's wParam for the tray's confirmed exit.
  static constexpr WPARAM kConfirmedExit = 1;

  void SetUp() override;
  void TearDown() override;
  // The debug log as it is now.
  std::string Log();
  // How often `line` occurs in the debug log.
  size_t Count(const char* line);

  Proc tavro_;
  HWND frame_ = nullptr;
  // The discovery responder's first answer.
  std::string discovery_;
};

}  // namespace program
