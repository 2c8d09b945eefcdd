// Entry point of Tavro.exe.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>

#include "client/app/hub/create_kestra_client.h"
#include "client/app/startup/startup.h"
#include "client/link/protocol.h"
#include "platform/ui/ui.h"

namespace {

// Start-up with the phone-link client, until the application hub takes it
// over: the client is made with the main window (a failure asks the user to
// reinstall and ends the start), serves phones on the instance's port, and
// is stopped before the window goes.
class ClientStartupServices : public StartupServices {
public:
  void SetInstance(int index, int count) override {
    index_ = index;
    count_ = count;
  }
  bool FirewallRelaunchStarted(FirewallHandOver handOver) override {
    SystemFirewallFactory firewall;
    return CheckFirewallAtStartup(firewall, GetProgramPath(), std::move(handOver));
  }
  HWND CreateMainFrame(const SIZE& size) override {
    HWND frame = StartupServices::CreateMainFrame(size);
    if (!frame) return nullptr;
    HRESULT hr = E_FAIL;
    CreateKestraClient(&client_, &hr, index_, count_);
    if (FAILED(hr)) {
      MessageBoxW(nullptr, L"Please reinstall Tavro!", L"Error", MB_OK | MB_ICONERROR);
      Cleanup();
      DestroyWindow(frame);
      return nullptr;
    }
    client_->SetNotifyWindow(frame);
    client_->Startup(kPhonePort + static_cast<unsigned>(index_));
    return frame;
  }
  // Also when the window went first (closed by the user): Run ends with Release.
  void Release() override { Cleanup(); }
  void Cleanup() override {
    if (!client_) return;
    client_->SetNotifyWindow(nullptr);
    client_->Stop();
    delete client_;
    client_ = nullptr;
  }

private:
  int index_ = 0;
  int count_ = 1;
  IKestraClient* client_ = nullptr;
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

  ClientStartupServices services;
  int code = Run(cmdLine, show, services);

  ui::_Module.Term();
  Gdiplus::GdiplusShutdown(gdiplusToken);
  CoUninitialize();
  return code;
}
