// Entry point of Tavro.exe.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include "client/app/hub/create_kestra_client.h"
#include "client/app/startup/startup.h"
#include "client/link/logger.h"
#include "client/link/protocol.h"
#include "platform/ui/ui.h"

namespace {

// The default save folder: the user's videos folder followed by "\Tavro"
// (created); empty when that folder cannot be resolved.
std::wstring DefaultSaveFolder() {
  wchar_t videos[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, videos))) return std::wstring();
  std::wstring folder = std::wstring(videos) + L"\\Tavro";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

// "YYYY-MM-DD HHMMSS" + extension in the save folder, from the local time.
std::wstring SaveFileName(const wchar_t* extension) {
  const std::wstring folder = DefaultSaveFolder();
  if (folder.empty()) return std::wstring();
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[64];
  swprintf(name, 64, L"%d-%02d-%02d %02d%02d%02d%ls", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
           extension);
  return folder + L"\\" + name;
}

// Start-up with the phone-link client, until the application hub takes it
// over: the client is made with the main window (a failure asks the user to
// reinstall and ends the start), serves phones on the instance's port, and
// is stopped before the window goes. The phone's record and snapshot
// buttons save into the default save folder.
class ClientStartupServices : public StartupServices {
public:
  void SetInstance(int index, int count) override {
    index_ = index;
    count_ = count;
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
    client_->SetPhoneCommandCallback([this](int word) { OnPhoneCommand(word); });
    client_->Startup(kPhonePort + static_cast<unsigned>(index_));
    return frame;
  }
  // Also when the window went first (closed by the user): Run ends with Release.
  void Release() override { Cleanup(); }
  void Cleanup() override {
    if (!client_) return;
    client_->SetPhoneCommandCallback(nullptr);
    client_->SetNotifyWindow(nullptr);
    client_->Stop();
    delete client_;
    client_ = nullptr;
  }

private:
  // On the serving thread: the recording and the snapshot take their own
  // locks.
  void OnPhoneCommand(int word) {
    const uint8_t code = PhoneCommandCodeOf(static_cast<uint32_t>(word));
    const uint8_t argument = PhoneCommandArgumentOf(static_cast<uint32_t>(word));
    if (code == static_cast<uint8_t>(PhoneCommandCode::Record) && argument != 1) {
      client_->StopRecord();
      TAVRO_LOG("Recording stopped");
    } else if (code == static_cast<uint8_t>(PhoneCommandCode::Record)) {
      const std::wstring path = SaveFileName(L".mp4");
      const bool started = !path.empty() && client_->StartRecord(path);
      TAVRO_LOG("Recording " << (started ? "started: " : "refused: ") << WideToAnsi(path.c_str()));
    } else if (code == static_cast<uint8_t>(PhoneCommandCode::Snapshot)) {
      const std::wstring path = SaveFileName(L".jpg");
      if (!path.empty()) client_->Snapshot(path);
      TAVRO_LOG("Snapshot: " << WideToAnsi(path.c_str()));
    }
  }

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
