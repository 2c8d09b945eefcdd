// Exit codes of Tavro.exe: start-up returns them, the main frame ends the
// message loop with kExitNormal when it is destroyed. The elevated firewall
// repair ("/pass_firewall") ends with codes of its own, from 16 on
// (FirewallRepairExitCode in client/app/firewall/firewall_relaunch.h).
#pragma once

enum ExitCode : int {
  kExitEarly = 0,          // renaming run, instance taken
  kExitNormal = 1,         // WM_QUIT after the main window was destroyed
  kExitStartupFailed = 2,  // the main window or the phone-link client could not be created
};
