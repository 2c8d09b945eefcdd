/*
 * Checks at start-up whether the program's firewall rules are in place and, when putting them
 * right needs administrator rights, starts the program again elevated with the /pass_firewall
 * switch, then reads that run's outcome back from its exit code. RepairFirewallElevated turns a
 * check into an exit code, and FirewallCheckFromExitCode maps such a code back, so both ends must
 * share kRepairExitBase and the FirewallCheck order.
 */
#include "client/app/firewall/firewall_relaunch.h"

#include <shellapi.h>

#include "client/link/logger.h"

const wchar_t* const kPassFirewallSwitch = L"/pass_firewall";

namespace {

// Exit codes of a "/pass_firewall" run: this base plus the check's outcome,
// apart from the start's own codes (0 to 2) and from crash codes.
constexpr int kRepairExitBase = 16;
// Outcomes are counted from 0 up to kFailed, so the codes read back run from 16 to 16 plus
// kFailed.
constexpr int kRepairOutcomes = static_cast<int>(FirewallCheck::kFailed) + 1;

}  // namespace

int FirewallRepairExitCode(FirewallCheck check) { return kRepairExitBase + static_cast<int>(check); }

FirewallCheck FirewallCheckFromExitCode(DWORD code) {
  // Any code outside that range reads as kFailed; 0, for example, is below 16.
  if (code < static_cast<DWORD>(kRepairExitBase) || code >= static_cast<DWORD>(kRepairExitBase + kRepairOutcomes)) {
    return FirewallCheck::kFailed;
  }
  return static_cast<FirewallCheck>(static_cast<int>(code) - kRepairExitBase);
}

ElevatedRun RunElevatedAndWait(const std::wstring& programPath, const wchar_t* parameters, DWORD waitMs) {
  ElevatedRun run;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The process handle is kept for the wait and the exit code, error dialogs are suppressed, and
  // the call finishes its launch before it returns.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  // The runas verb makes the shell ask for elevation.
  info.lpVerb = L"runas";
  info.lpFile = programPath.c_str();
  info.lpParameters = parameters;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    // A declined elevation prompt ends here (ERROR_CANCELLED).
    TAVRO_LOG("Elevated run not started - " << GetLastError());
    return run;
  }
  run.started = true;
  // Without a process handle no exit code can be read, so the run counts as started but not
  // finished.
  if (!info.hProcess) return run;
  // A timeout or a failed exit-code read leaves finished false.
  if (WaitForSingleObject(info.hProcess, waitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &run.exitCode)) {
    run.finished = true;
  }
  CloseHandle(info.hProcess);
  return run;
}

void ShowFirewallWarning() {
  MessageBoxW(nullptr, L"Please allow Tavro to use the network in Windows Firewall!", L"Warning",
              MB_OK | MB_ICONWARNING);
}

FirewallCheck CheckFirewallAtStartup(FirewallComFactory& factory, const std::wstring& programPath,
                                     FirewallElevation elevation) {
  FirewallCheck check = CheckFirewallRules(factory, programPath);
  TAVRO_LOG("Firewall check: " << FirewallCheckName(check));
  if (check != FirewallCheck::kNeedsElevation) return check;

  // Either hook may be supplied by the caller; a missing one falls back to the real elevated run
  // with its wait limit, or to the message box.
  if (!elevation.run) {
    elevation.run = [](const std::wstring& path, const wchar_t* parameters) {
      return RunElevatedAndWait(path, parameters, kElevatedRepairWaitMs);
    };
  }
  if (!elevation.warn) elevation.warn = ShowFirewallWarning;
  const ElevatedRun run = elevation.run(programPath, kPassFirewallSwitch);
  // A run that never started means the rules stay unfixed, so the user is warned and the caller
  // gets kNeedsElevation.
  if (!run.started) {
    elevation.warn();
    return FirewallCheck::kNeedsElevation;
  }
  if (!run.finished) {
    // Still at work, or its end could not be read: the start does not wait longer.
    TAVRO_LOG("Elevated firewall repair did not report back");
    return FirewallCheck::kFailed;
  }
  check = FirewallCheckFromExitCode(run.exitCode);
  TAVRO_LOG("Elevated firewall repair: " << FirewallCheckName(check) << " (exit code " << run.exitCode << ")");
  // An elevated run that still reports kNeedsElevation warns the user as well.
  if (check == FirewallCheck::kNeedsElevation) elevation.warn();
  return check;
}

int RepairFirewallElevated(FirewallComFactory& factory, const std::wstring& programPath) {
  const FirewallCheck check = CheckFirewallRules(factory, programPath);
  TAVRO_LOG("Elevated firewall repair: " << FirewallCheckName(check));
  return FirewallRepairExitCode(check);
}
