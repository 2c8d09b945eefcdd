/*
 * Runs the start-up sequence. It reads the command-line switches, handles the elevated
 * firewall-repair and camera-rename runs, claims an instance mutex, then creates and shows the
 * main window and runs its message loop. StartupServices supplies the steps that touch cameras,
 * the firewall and the window. Its camera list is made on first use, Release drops it, and Run
 * calls Release on each return path.
 */
#include "client/app/startup/startup.h"

#include <shlwapi.h>
#include <versionhelpers.h>

#include "client/app/firewall/firewall_relaunch.h"
#include "client/app/startup/instance.h"
#include "client/app/frame/main_frame.h"
#include "client/app/startup/os_description.h"
#include "client/link/logger.h"
#include "client/media/camera_device_list.h"
#include "platform/ui/ui.h"
#include "shared/low_integrity.h"
#include "shared/module_path.h"

bool HasSwitch(const wchar_t* cmdLine, const wchar_t* name) {
  // Matches anywhere in the command line without case, so a switch name is also found inside a
  // longer argument.
  return cmdLine && name && StrStrIW(cmdLine, name) != nullptr;
}

std::wstring GetProgramPath() { return ModuleFilePath(); }

StartupServices::StartupServices() = default;
StartupServices::~StartupServices() = default;

CameraDeviceList& StartupServices::Cameras() {
  if (!cameras_) cameras_ = std::make_unique<CameraDeviceList>();
  return *cameras_;
}

int StartupServices::CountDriverCameras() { return Cameras().count; }

bool StartupServices::CamerasNeedRename() {
  // The SetupAPI records are collected once per list.
  if (!setupCollected_) {
    setupFound_ = Cameras().CollectSetupDevices();
    setupCollected_ = true;
  }
  // A rename is needed only when SetupAPI records were found and the list reports names to fix.
  return setupFound_ && Cameras().NeedsRename();
}

void StartupServices::RenameCameras() { Cameras().RenameDevices(); }

void StartupServices::RefreshCameraNames() { Cameras().Refresh(true); }

void StartupServices::Release() {
  cameras_.reset();
  // Clearing the flags makes a later CamerasNeedRename collect again from a new list.
  setupCollected_ = setupFound_ = false;
}

HWND StartupServices::CreateMainFrame(const SIZE& size) {
  // A function-local static: one frame object per process, built on the first call.
  static CMainFrame frame;
  return frame.CreateFrame(size);
}

int Run(const wchar_t* cmdLine, int show, StartupServices& services) {
  LowIntegrityAttributes lowIntegrity;
  // The low-integrity attributes are passed to ChooseInstance for the instance mutexes and live
  // until Run returns.
  SECURITY_ATTRIBUTES& sa = *lowIntegrity.get();

  if (HasSwitch(cmdLine, L"/debug")) {
    g_debugMode = true;
    TAVRO_LOG(GetOSDescription());
  }
  TAVRO_LOG(">> Run");

  // The elevated copy a normal start asked for: it repairs the firewall rules
  // and ends, before any camera, mutex or window.
  if (HasSwitch(cmdLine, kPassFirewallSwitch)) {
    int code = services.RepairFirewall();
    TAVRO_LOG("<< Run firewall repair " << code);
    services.Release();
    return code;
  }

  // This count sets how many instance mutex names ChooseInstance tries.
  int cameras = services.CountDriverCameras();
  if (HasSwitch(cmdLine, L"/rename")) {
    if (services.CamerasNeedRename()) services.RenameCameras();
    TAVRO_LOG("<< Run rename");
    services.Release();
    return kExitEarly;
  }
  services.RefreshCameraNames();
  // Before Windows 10, when names need fixing, an elevated hidden copy with /rename is launched
  // and not waited for; this start carries on.
  if (!IsWindows10OrGreater() && services.CamerasNeedRename()) {
    ShellExecuteW(nullptr, L"runas", GetProgramPath().c_str(), L"/rename", nullptr, SW_HIDE);
  }

  InstanceChoice instance = ChooseInstance(cameras, &sa);
  if (instance.taken) {
    TAVRO_LOG("Instance taken");
    // A /silent start, such as the autostart command, leaves the running instance's window where
    // it is.
    if (!HasSwitch(cmdLine, L"/silent")) ActivateRunningInstance(GetProgramPath());
    services.Release();
    return kExitEarly;
  }
  services.SetInstance(instance.index, instance.count);
  TAVRO_LOG("Instance " << instance.index << " of " << instance.count << " ("
                         << WideToAnsi(instance.mutexName.c_str()) << ")");

  ui::CMessageLoop loop;
  ui::_Module.AddMessageLoop(&loop);

  // Before the main window: the elevated repair, when the check asks for one,
  // is waited for here, and the start goes on whatever came of it.
  services.CheckFirewall();
  // A 640 by 360 client area plus the toolbar, grown by AdjustWindowRectEx to a full window size,
  // becomes both the minimum tracking size and the size the frame is created with.
  RECT rc = {0, 0, 640, 360 + GetToolBarHeight()};
  AdjustWindowRectEx(&rc, CMainFrame::kStyle, FALSE, CMainFrame::kExStyle);
  g_frameMinTrackSize.cx = rc.right - rc.left;
  g_frameMinTrackSize.cy = rc.bottom - rc.top;
  HWND frame = services.CreateMainFrame(g_frameMinTrackSize);
  // Distinct from a clean exit so that a launcher can tell.
  int code = kExitStartupFailed;
  if (!frame) {
    TAVRO_LOG("Main frame creation failed");
  } else {
    ui::CWindowBase::CenterWindowOf(frame);
    ShowWindow(frame, HasSwitch(cmdLine, L"/silent") ? SW_HIDE : show);
    TAVRO_LOG("Message loop");
    code = loop.Run();
    // When the window still exists after the loop ends, cleanup runs before it is destroyed.
    if (IsWindow(frame)) {
      services.Cleanup();
      DestroyWindow(frame);
    }
  }
  ui::_Module.RemoveMessageLoop();
  // The mutex is kept for the whole session and closed only after the loop, so any other start in
  // the meantime finds the name taken.
  if (instance.mutex) CloseHandle(instance.mutex);
  services.Release();
  TAVRO_LOG("<< Run " << code);
  return code;
}
