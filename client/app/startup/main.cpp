// Entry point of Tavro.exe.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>

#include "client/app/firewall/firewall_relaunch.h"
#include "client/app/hub/application.h"
#include "client/app/startup/startup.h"
#include "platform/ui/ui.h"

namespace {

// Start-up with the application hub: the hub keeps the instance, makes the
// main frame (whose creation starts the phone link) and cleans up. The
// driver cameras are start-up's own, and so is the firewall check with its
// elevated "/pass_firewall" repair run.
class ApplicationStartupServices : public StartupServices {
public:
  void SetInstance(int index, int count) override { CApplication::GetInstance().SetInstance(index, count); }
  HWND CreateMainFrame(const SIZE& size) override { return CApplication::GetInstance().CreateMainFrame(size); }
  void Cleanup() override { CApplication::GetInstance().Cleanup(); }
  void Release() override {
    CApplication::GetInstance().ReleaseFrame();
    StartupServices::Release();
  }
  void CheckFirewall() override {
    SystemFirewallFactory firewall;
    CheckFirewallAtStartup(firewall, GetProgramPath());
  }
  int RepairFirewall() override {
    SystemFirewallFactory firewall;
    return RepairFirewallElevated(firewall, GetProgramPath());
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int show) {
  CoInitialize(nullptr);
  SetProcessDPIAware();
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  ui::_Module.Init(instance);
  Gdiplus::GdiplusStartupInput gdiplusInput;
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

  ApplicationStartupServices services;
  int code = Run(cmdLine, show, services);

  ui::_Module.Term();
  Gdiplus::GdiplusShutdown(gdiplusToken);
  CoUninitialize();
  return code;
}
