// Helpers of the main view's tests: a phone-link client and a hub that
// record what the windows ask of them, GDI+ for the test program, and
// screenshots of windows on the virtual display (pixels to check, PNGs kept
// in bin/view_screens for a person to look at).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/app/view/view_host.h"
#include "client/link/kestra_client.h"

namespace viewtest {

// Every IKestraClient operation, counted; the answers are set by the test.
class RecordingClient : public IKestraClient {
public:
  std::atomic<int> zoomIn{0}, zoomOut{0}, focus{0}, idleFrames{0};
  float focusX = -1, focusY = -1;
  std::atomic<bool> cameraInUse{false};
  bool hasAudio = true;
  int lastIdleWidth = 0, lastIdleHeight = 0, lastIdleStride = 0;
  std::vector<BYTE> lastIdleFrame;

  void SetDecoderMode(int) override {}
  int GetDecoderMode() override { return 0; }
  int Startup(unsigned) override { return 0; }
  void Stop() override {}
  void Disconnect() override {}
  void SetAudioOutput(const wchar_t*, bool, int) override {}
  void PushIdleFrame(const BYTE* pixels, int width, int height, int stride) override {
    ++idleFrames;
    lastIdleWidth = width;
    lastIdleHeight = height;
    lastIdleStride = stride;
    lastIdleFrame.assign(pixels, pixels + static_cast<size_t>(stride) * static_cast<size_t>(height));
  }
  void GetVideoSize(int* w, int* h) override { *w = 640, *h = 360; }
  bool IsCameraInUse() override { return cameraInUse; }
  bool HasAudio() override { return hasAudio; }
  bool IsUsbConnection() override { return false; }
  void SetDeviceNameCallback(DeviceNameCallback) override {}
  void SetConnectedCallback(ConnectedCallback) override {}
  void SetProtocolErrorCallback(ProtocolErrorCallback) override {}
  void SetPhoneCommandCallback(PhoneCommandCallback) override {}
  bool SetFocusPoint(float x, float y) override {
    ++focus;
    focusX = x;
    focusY = y;
    return true;
  }
  bool ZoomIn() override { return ++zoomIn, true; }
  bool ZoomOut() override { return ++zoomOut, true; }
  void Snapshot(const std::wstring&) override {}
  bool StartRecord(const std::wstring&) override { return true; }
  void StopRecord() override {}
  void SetNotifyWindow(HWND) override {}
  bool SendPhoneSettings() override { return true; }
  void GetPhoneSettings(BYTE settings[7]) override { ZeroMemory(settings, 7); }
  void SetPhoneSettings(const BYTE*) override {}
};

// The hub: recording, snapshots and the settings menu counted; a client.
class RecordingHost : public ViewHost {
public:
  IKestraClient* client = nullptr;
  int startRecord = 0, stopRecord = 0, snapshots = 0, menus = 0, fits = 0;
  bool refuseRecord = false;
  bool recording = false;
  std::wstring phoneName;

  IKestraClient* Client() override { return client; }
  bool StartRecord() override {
    ++startRecord;
    if (refuseRecord || recording) return false;
    return recording = true;
  }
  bool StopRecord() override {
    ++stopRecord;
    recording = false;
    return true;
  }
  bool Snapshot() override { return ++snapshots, true; }
  bool IsRecording() override { return recording; }
  std::wstring PhoneName() override { return phoneName; }
  std::wstring SoundPath(Sound) override { return L""; }
  void ShowSettingsMenu(POINT) override { ++menus; }
  void FitToVideo() override { ++fits; }
};

// GDI+ started for the test program's lifetime.
struct GdiplusUp {
  GdiplusUp();
  ~GdiplusUp();
  ULONG_PTR token = 0;
};

// A top-down 32-bit picture (B, G, R, x a pixel).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  COLORREF At(int x, int y) const;  // RGB()
  // Share of the pixels of `r` within `tolerance` of `color` (0..1).
  double Share(const RECT& r, COLORREF color, int tolerance = 24) const;
  // Whether some pixel of `r` is within `tolerance` of `color`.
  bool Has(const RECT& r, COLORREF color, int tolerance = 24) const;
  // Share of the pixels of `r` that differ from `other`'s (a picture of the
  // same size) by more than `tolerance` in some channel (0..1).
  double Differs(const Picture& other, const RECT& r, int tolerance = 24) const;
  // Saves it as bin/view_screens/<name>.png; the path, empty on failure.
  std::wstring Save(const std::wstring& name) const;
};

// The screen's pixels where `hwnd` is now (what the virtual display shows).
Picture CaptureWindow(HWND hwnd);
// A bottom-up 24-bit frame as a Picture.
Picture FromBottomUp24(const BYTE* data, int width, int height, int stride);
// A top-down 24-bit frame (the camera probe's) as a Picture.
Picture FromTopDown24(const uint8_t* data, int width, int height);

// A file of this build's 64-bit program folder (TAVRO_DIST_DIR, under Z:).
std::wstring DistPath(const std::wstring& relative);

// Runs the thread's messages for `ms` milliseconds.
void Pump(DWORD ms);
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Makes Ctrl look held (or not) to GetKeyState in this thread.
void SetCtrl(bool down);

}  // namespace viewtest
