// Entry point of Tavro.exe.
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>

#include "client/app/startup.h"
#include "platform/ui/ui.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int show) {
  // COM, DPI awareness, the bar controls, the UI module and GDI+ are all set up before Run.
  CoInitialize(nullptr);
  SetProcessDPIAware();
  // Registers only the common-control bar classes (toolbar, status bar, trackbar, tooltip).
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  ui::_Module.Init(instance);
  Gdiplus::GdiplusStartupInput gdiplusInput;
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

  StartupServices services;
  int code = Run(cmdLine, show, services);

  // Torn down in reverse order of set-up, after Run has returned.
  ui::_Module.Term();
  Gdiplus::GdiplusShutdown(gdiplusToken);
  CoUninitialize();
  return code;
}
