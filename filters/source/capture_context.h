// CKestraCaptureContext: the frame source of one capture pin, inside the
// camera application's process. It reads the current frame from the shared
// frame memory under the named mutex, shows a placeholder while the client
// sends nothing, captures the screen when asked to (by this process or any
// other through the header's command), scales the frame to the negotiated
// size in the stored scale mode, converts it to the negotiated format into
// the sample's buffer, saves snapshots, and on a camera's start and stop
// counts itself in the header, records the using program, starts the client
// when it is not running and tells the client's window (WM_CAMERA_STATE).
//
// Everything read from the shared memory is outside input: the header is
// copied once under the mutex and only a validated copy is used; the mutex is
// held only while commands are applied, the screen captured and the frame
// copied; a frame that is made smaller, or kept at its size in a conversion
// as cheap as a copy, goes from there straight into the sample instead (one
// pass over it rather than a copy and a pass: the mutex is held a little
// longer, a fraction of a millisecond at 1080p). The placeholder is paced
// after the mutex is released.
//
// Calls are serialised by the owner (the source filter's settings lock).
//
//   CKestraCaptureContext ctx;            // product names, stored settings
//   ctx.SetOutputFormat(bih);             // at connection
//   ctx.Start();                          // streaming thread begins
//   ctx.ReadFrame(sampleBuffer, size);    // per sample
//   ctx.Stop();
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/source/frame_convert.h"
#include "filters/source/frame_scale.h"
#include "filters/source/shared_memory.h"
#include "filters/source/source_settings.h"

// Where a context finds its shared objects, settings and client. The
// defaults are the product's; tests use their own names.
struct CaptureEnvironment {
  SharedObjectNames names;
  std::wstring registryKey = kSourceRegistryKey;
  std::wstring clientPath;          // empty: "Tavro.exe" in the program folder
  bool useStoredSettings = true;    // false: start from `settings`
  KestraSourceSettings settings;
};

class CKestraCaptureContext {
public:
  CKestraCaptureContext();
  explicit CKestraCaptureContext(const CaptureEnvironment& env);
  ~CKestraCaptureContext();
  CKestraCaptureContext(const CKestraCaptureContext&) = delete;
  CKestraCaptureContext& operator=(const CKestraCaptureContext&) = delete;

  // Fills `destination` (`size` bytes) with the current frame at the output
  // size and format. False only in variable-rate mode (fixedRate 0) when no
  // new frame arrived; the destination is then untouched, as it is when the
  // memory is missing or busy for 1000 ms.
  // `pauseMs` (when given) receives a pause the caller waits out after
  // releasing its own locks: the placeholder's pacing in variable-rate mode.
  bool ReadFrame(uint8_t* destination, size_t size, DWORD* pauseMs = nullptr);

  // Whether a ReadFrame now would find something to do: a frame counter
  // other than the last one read, no signal (the placeholder), a command, or no memory.
  // A look at the header without the mutex, as a hint for the caller's
  // waiting; ReadFrame decides under the mutex.
  bool FrameWaiting() const;

  // The negotiated type's bitmap header: width, height (negative: top-down
  // RGB rows) and bit count (16 YUY2, 24 RGB24, 32 RGB32).
  void SetOutputFormat(const BITMAPINFOHEADER& header);

  void Start();
  void Stop();

  void StartScreenCapture();
  void StartScreenCaptureRect(int x, int y, int width, int height);
  void StopScreenCapture();
  bool IsScreenCapturing() const { return capturing_; }
  bool IsInUse() const;

  // The current frame (or placeholder) as an image file; false when nothing
  // was written.
  bool SaveSnapshot(const wchar_t* path);

  KestraSourceSettings& settings() { return settings_; }
  // Frees the scaled frame (the scale mode changed).
  void DropScaledFrame() { scaler_.Drop(); }
  // The client's main window, stored in the shared header.
  void SetNotifyWindow(uint32_t window);
  bool mapped() const { return memory_.mapped(); }
  const BITMAPINFOHEADER& outputHeader() const { return output_; }

private:
  struct Region {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
  };

  void ApplyCommand(const SharedFrameHeader& h, volatile SharedFrameHeader* view);
  void CaptureScreen(volatile SharedFrameHeader* view);
  // Whether the frame is read straight from the shared memory into the
  // sample, under the mutex, instead of copied out first: at the same size
  // when the conversion costs about a copy (the same format, NV12 to YUY2,
  // RGB24 and RGB32 either way); resized when the output is no larger than
  // the frame.
  bool OnePass(const FrameLayout& frame) const;
  // Scales and converts the frame's pixels at `data` into the destination.
  void Deliver(const FrameLayout& frame, const uint8_t* data, uint8_t* destination, size_t size);
  void PostCameraState(WPARAM state);

  CaptureEnvironment env_;
  KestraSourceSettings settings_;
  int outputWidth_ = 0;
  int outputHeight_ = 0;
  BITMAPINFOHEADER output_{};
  SharedMutex mutex_;
  HANDLE openEvent_ = nullptr;
  bool started_ = false;
  uint32_t lastCounter_ = 0;
  SharedFrameMemory memory_;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> yuy2_;
  FrameScaler scaler_;
  FrameConverter converter_;
  std::atomic<bool> capturing_{false};
  Region captureRect_;
  std::vector<uint8_t> screen_;
};
