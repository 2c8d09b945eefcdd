// Test side of the stand-in camera driver: installs and removes stand-in
// cameras (each a COM class of fakecam.ax registered in the video input device
// category, under its own instance key with a DevicePath value as a driver's
// device has) and reads or steers a camera's shared state.
//
//   fakecam::InstallCamera({1, L"Vendrix Tavro"});   // \\?\root#image#0001#...
//   fakecam::Camera cam; cam.Open(1);
//   ... push frames through the renderer ...
//   EXPECT_EQ(cam.Read().frameSets, 1u); auto bytes = cam.LastFrame();
//   fakecam::RemoveAllCameras();
//
// Cameras enumerate in the order of their numbers. The caller has initialised
// COM. Installing writes machine-wide registrations: tests doing it are SERIAL.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/doubles/fakecam/fakecam_shared.h"

namespace fakecam {

// Camera n's class id: a fixed base whose last two bytes hold n (0..65535).
CLSID CameraClsid(uint32_t number);
bool NumberFromClsid(REFCLSID clsid, uint32_t* number);
// "\\?\root#image#%04u#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global"
std::wstring DefaultDevicePath(uint32_t number);
// The category instance key name of camera n: "TavroFakeCam%04u".
std::wstring InstanceName(uint32_t number);
// fakecam.ax next to the running program.
std::wstring DefaultDllPath();

// How one stand-in camera is set up: its device number, name, kind, device
// path and library.
struct CameraSetup {
  uint32_t number = 1;
  std::wstring friendlyName = L"Vendrix Tavro";
  Kind kind = KindDriver;
  // Empty: DefaultDevicePath(number). kNoDevicePath: no DevicePath value.
  std::wstring devicePath;
  std::wstring dllPath;  // empty: DefaultDllPath()
};
extern const wchar_t kNoDevicePath[];

// Registers the camera's class and its video input device; resets its state.
HRESULT InstallCamera(const CameraSetup& spec);
HRESULT RemoveCamera(uint32_t number);
// Removes every stand-in camera found in the video input device category.
void RemoveAllCameras();

// One camera's shared state, as a test sees it.
class Camera {
public:
  bool Open(uint32_t number) { return shared_.Open(number); }
  // A consistent copy of the counters and records.
  FakeCamState Read() const;
  // The stored bytes of the last frame Set (header and pixels).
  std::vector<uint8_t> LastFrame() const;
  // Counters and records cleared, format 640 × 480 × 30, in-use following the pins.
  void Reset();
  // >= 0: the in-use value reported; -1: the number of running output pins.
  void SetInUse(int32_t value);
  // Nonzero: Sets and Gets of property id answer hr untouched.
  void ForceResult(uint32_t id, HRESULT hr);
  void SetFormat(const KestraFormatRecord& format);
  // Signals the event the camera was given, as the driver does when a
  // consumer starts the camera. False when it holds none.
  bool SignalEvent() { return shared_.SignalEvent(); }

private:
  SharedState shared_;
};

}  // namespace fakecam
