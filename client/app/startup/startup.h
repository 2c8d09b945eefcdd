// Start-up of the client process: the switches, the debug log, the driver
// cameras' renaming run, the elevated firewall repair run, the instance and
// its mutex, the hand-over to a running instance, the firewall step, the main
// window, the message loop and the exit code.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/app/view/view_metrics.h"  // GetToolBarHeight

#include "client/app/frame/exit_code.h"

class CameraDeviceList;

// Case-insensitive search of a switch anywhere in the command line.
bool HasSwitch(const wchar_t* cmdLine, const wchar_t* name);

// What start-up needs from the rest of the program. The camera hooks work on
// the real driver camera list; the other defaults stand for a firewall with
// nothing to do and a plain main window.
class StartupServices {
public:
  StartupServices();
  virtual ~StartupServices();
  // Counts the driver cameras (builds the camera device list).
  virtual int CountDriverCameras();
  // The maker's camera devices are installed and need their names set in
  // SetupAPI and the device registry.
  virtual bool CamerasNeedRename();
  // Writes those names (the elevated "/rename" run).
  virtual void RenameCameras();
  // Gives the driver cameras their display names through the driver.
  virtual void RefreshCameraNames();
  // Instance chosen; the application keeps it.
  virtual void SetInstance(int /*index*/, int /*count*/) {}
  // The firewall step of a normal start (CheckFirewallAtStartup): may run
  // the elevated repair and wait for it, or warn; the start goes on after it.
  virtual void CheckFirewall() {}
  // The "/pass_firewall" run (RepairFirewallElevated); its exit code.
  virtual int RepairFirewall() { return kExitEarly; }
  // Creates the main window (which starts the application); null on failure.
  virtual HWND CreateMainFrame(const SIZE& size);
  // Application clean-up before the main window is destroyed after WM_QUIT.
  virtual void Cleanup() {}
  // Releases what the main frame and the device list hold.
  virtual void Release();

private:
  CameraDeviceList& Cameras();

  std::unique_ptr<CameraDeviceList> cameras_;
  bool setupCollected_ = false;
  bool setupFound_ = false;
};

// The process body between wWinMain's initialisation and teardown.
int Run(const wchar_t* cmdLine, int show, StartupServices& services);

std::wstring GetProgramPath();
