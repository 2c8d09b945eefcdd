// FilterReceiver: the camera transport of the client (see CameraTransport in
// media_sink.h). Chosen once, when the client is made:
//
//   driver camera present          frames go into the virtual camera driver:
//   (TavroRenderer finds one)      the client keeps a driver renderer of its
//                                  own and the camera's property interface,
//                                  runs the event thread, and unregisters
//                                  KestraSource so that camera applications
//                                  see only the driver's cameras
//   otherwise                      frames go into the shared memory: the
//                                  client keeps the shared-memory renderer
//                                  and the camera source of KestraSource,
//                                  registering KestraSource first when its
//                                  classes are missing
//   KestraRender not registered    its registration is started, and this
//                                  start of the client fails (the user is
//                                  asked to reinstall; the next start finds it)
//
// Registration runs the system's regsvr32.exe by its absolute path (see
// filter_registration.h). When registering KestraSource does not give usable
// classes, what this attempt registered is unregistered again, so nothing is
// left half-registered.
//
// The event thread (driver transport) hands the driver an event and, each
// time the driver signals it while a camera application streams, posts
// WM_CAMERA_STATE (wParam 1) to the notify window. It holds its own
// reference to the camera's property interface and ends on a stop event;
// Close joins it.
//
// Threads: Open and most calls come from the user-interface thread,
// SetFormat from the serving thread, Close from the socket thread. One lock
// guards the held interfaces, so no call meets an interface Close releases.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "client/link/media_sink.h"
#include "client/media/filter_registration.h"
#include "shared/ikestra_renderer.h"
#include "shared/ikestra_source.h"
#include "shared/itavro_renderer.h"

class FilterReceiver : public CameraTransport {
public:
  enum class Transport { None, Driver, SharedMemory };

  // How long each registration of KestraSource is waited for.
  static constexpr DWORD kRegisterWaitMs = 3000;
  // The camera size reported when the transport tells none.
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 480;

  // Where the libraries are and how they are registered; the defaults are
  // the running program's folder, the system's answer to WOW64, regsvr32.
  struct Setup {
    std::wstring programFolder;             // empty: RunningProgramFolder()
    int wow64 = -1;                         // -1: IsWow64(); 0 or 1: as given
    LibraryRegistrar* registrar = nullptr;  // null: Regsvr32Registrar (not owned)
  };

  // instanceIndex above 0 selects the driver camera with that ordinal.
  explicit FilterReceiver(int instanceIndex = 0);
  FilterReceiver(int instanceIndex, Setup setup);
  ~FilterReceiver() override;
  FilterReceiver(const FilterReceiver&) = delete;
  FilterReceiver& operator=(const FilterReceiver&) = delete;

  // --- CameraTransport ----------------------------------------------------------
  bool Open() override;
  void Close() override;
  bool IsCameraInUse() override;
  bool UsesSharedMemoryCamera() override { return CurrentTransport() == Transport::SharedMemory; }
  void GetVideoSize(int* width, int* height) override;
  void SetNotifyWindow(HWND window) override;
  void SetFormat(int width, int height, int framesPerSecond) override;
  void PushFrame(const BYTE* pixels, int width, int height, int stride) override;
  void Snapshot(const std::wstring& path) override;

  // --- the steps ------------------------------------------------------------------
  // The shared-memory transport, registering KestraSource when needed.
  bool OpenSharedMemoryPath();
  // Starts the registration of KestraRender.ax (not waited for); false when
  // the file is not in the program folder.
  bool RegisterKestraRender();
  // While KestraSource's classes exist: starts its unregistration (both
  // builds under WOW64), not waited for.
  void UnregisterKestraSource();

  Transport CurrentTransport();
  bool EventThreadRunning();
  // "<program folder>\<name>".
  std::wstring LibraryPath(const wchar_t* name) const;

private:
  static void EventThreadProc(Microsoft::WRL::ComPtr<IKsPropertySet> properties, HANDLE stop,
                              std::atomic<HWND>* window);
  static bool DriverInUse(IKsPropertySet* properties);
  bool Wow64() const;
  void CloseLocked(std::unique_lock<std::mutex>& held);
  void StartEventThreadLocked();

  int instanceIndex_;
  Setup setup_;
  Regsvr32Registrar regsvr32_;
  LibraryRegistrar* registrar_;

  std::mutex lock_;
  Microsoft::WRL::ComPtr<IKestraSource> kestraSource_;
  Microsoft::WRL::ComPtr<IKestraRenderer> kestraRenderer_;
  Microsoft::WRL::ComPtr<ITavroRenderer> tavroRenderer_;
  Microsoft::WRL::ComPtr<IKsPropertySet> driverProperties_;

  std::atomic<HWND> notifyWindow_{nullptr};
  std::thread eventThread_;
  HANDLE stopEvent_ = nullptr;  // manual reset: the event thread ends
};
