// The start-up step that checks the firewall rules and, when repairing them
// needs administrator rights, hands the start over to an elevated copy of the
// program ("/pass_firewall").
//
// The elevated copy is a normal start: it must be able to take the instance
// mutex, so this start gives its instance up *before* the copy is started.
// When the copy cannot be started (the user declined the elevation prompt),
// this start takes its instance back and warns the user; when another start
// took the instance in between, this start ends.
#pragma once

#include <functional>
#include <string>

#include "client/app/firewall/firewall_rules.h"

// What the hand-over needs from start-up. The defaults are the real ones for
// running the elevated copy and showing the warning; releasing and retaking
// the instance belong to the caller.
struct FirewallHandOver {
  // Closes this start's instance mutex.
  std::function<void()> releaseInstance;
  // Takes the instance again; false when another start holds it now.
  std::function<bool()> retakeInstance;
  // Starts `programPath` elevated with `parameters`; true when it started.
  std::function<bool(const std::wstring& programPath, const wchar_t* parameters)> runElevated;
  // "Please allow Tavro to use the network in Windows Firewall!" ("Warning").
  std::function<void()> warn;
};

// ShellExecuteW "runas" with SW_SHOW; true when the result is above 32.
bool RunElevated(const std::wstring& programPath, const wchar_t* parameters);
void ShowFirewallWarning();

// The switch the elevated copy is started with.
extern const wchar_t* const kPassFirewallSwitch;  // "/pass_firewall"

// Checks the rules (CheckFirewallRules) and does what the outcome asks for.
// True when this start must end now with exit code 0: the elevated copy was
// started, or another start took the instance while it was given up.
bool CheckFirewallAtStartup(FirewallComFactory& factory, const std::wstring& programPath,
                            FirewallHandOver handOver);
