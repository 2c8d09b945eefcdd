#include "client/app/firewall/firewall_relaunch.h"

#include <shellapi.h>

#include "client/link/logger.h"

const wchar_t* const kPassFirewallSwitch = L"/pass_firewall";

bool RunElevated(const std::wstring& programPath, const wchar_t* parameters) {
  HINSTANCE result = ShellExecuteW(nullptr, L"runas", programPath.c_str(), parameters, nullptr, SW_SHOW);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void ShowFirewallWarning() {
  MessageBoxW(nullptr, L"Please allow Tavro to use the network in Windows Firewall!", L"Warning",
              MB_OK | MB_ICONWARNING);
}

bool CheckFirewallAtStartup(FirewallComFactory& factory, const std::wstring& programPath,
                            FirewallHandOver handOver) {
  FirewallCheck check = CheckFirewallRules(factory, programPath);
  TAVRO_LOG("Firewall check: " << FirewallCheckName(check));
  if (check != FirewallCheck::kNeedsElevation) return false;

  if (!handOver.runElevated) handOver.runElevated = RunElevated;
  if (!handOver.warn) handOver.warn = ShowFirewallWarning;
  if (handOver.releaseInstance) handOver.releaseInstance();
  if (handOver.runElevated(programPath, kPassFirewallSwitch)) {
    TAVRO_LOG("Elevated firewall relaunch started");
    return true;
  }
  if (handOver.retakeInstance && !handOver.retakeInstance()) {
    TAVRO_LOG("Instance taken while the firewall relaunch was tried");
    return true;
  }
  handOver.warn();
  return false;
}
