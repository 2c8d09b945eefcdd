// The firewall step of start-up: the check at every normal start, and the
// elevated run ("/pass_firewall") that repairs the rules when the start has
// no administrator rights.
//
// A normal start checks the rules (CheckFirewallRules). When the repair is
// refused for lack of rights, it asks Windows to run a copy of the program
// elevated with "/pass_firewall": the user's answer at the elevation prompt
// is the consent to change the rules. It waits for that copy (at most
// kElevatedRepairWaitMs) and then goes on with its own start. The elevated
// copy only repairs the rules and ends, its exit code saying how it went: it
// takes no instance, opens no window and never serves a phone, so the
// program itself never runs with administrator rights, nor as the other
// account whose password the prompt may have asked for.
//
// When the copy cannot be started (the user declined the prompt) or its
// changes were refused as well, the start shows "Please allow Tavro to use
// the network in Windows Firewall!" (caption "Warning") and goes on. Any
// other failure goes on without a word.
//
// All of it runs on the UI thread before the main window exists.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "client/app/firewall/firewall_rules.h"

// The switch the elevated copy is started with.
extern const wchar_t* const kPassFirewallSwitch;  // "/pass_firewall"

// How long a normal start waits for the elevated copy to finish.
constexpr DWORD kElevatedRepairWaitMs = 60000;

// The exit code of a "/pass_firewall" run, and the check's outcome read back
// from it (kFailed for a code no such run returns).
int FirewallRepairExitCode(FirewallCheck check);
FirewallCheck FirewallCheckFromExitCode(DWORD code);

// What became of an elevated start.
struct ElevatedRun {
  bool started = false;   // the user approved it and the process was created
  bool finished = false;  // it ended within the wait
  DWORD exitCode = 0;     // its exit code when finished
};

// ShellExecuteExW "runas" of `programPath` with `parameters`, hidden, then a
// wait of at most `waitMs` for it to end.
ElevatedRun RunElevatedAndWait(const std::wstring& programPath, const wchar_t* parameters, DWORD waitMs);

// The warning box, without an owner window.
void ShowFirewallWarning();

// What the firewall step needs beyond the firewall: the elevated start and the
// warning. Empty members take the real ones (RunElevatedAndWait with
// kElevatedRepairWaitMs, ShowFirewallWarning).
struct FirewallElevation {
  std::function<ElevatedRun(const std::wstring& programPath, const wchar_t* parameters)> run;
  std::function<void()> warn;
};

// The firewall step of a normal start. Returns the outcome: the check's own,
// or, when the elevated copy ran, the copy's (kNeedsElevation when the rules
// were left as they are for lack of rights). The start goes on in every case.
FirewallCheck CheckFirewallAtStartup(FirewallComFactory& factory, const std::wstring& programPath,
                                     FirewallElevation elevation = {});

// The "/pass_firewall" run: checks and repairs the rules with the rights this
// process has, and never starts another copy. Returns its exit code.
int RepairFirewallElevated(FirewallComFactory& factory, const std::wstring& programPath);
