#include "filters/source/capture_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "filters/source/client_launch.h"
#include "filters/source/image_file.h"
#include "filters/source/placeholder.h"
#include "filters/source/screen_capture.h"
#include "shared/camera_state.h"

namespace {

constexpr DWORD kMutexWaitMs = 1000;
constexpr DWORD kPlaceholderPauseMs = 40;

// The placeholder picture of this process. Every second read regenerates it
// (whichever capture pin reads); the other reads show it again.
std::mutex g_placeholderLock;
std::vector<uint8_t> g_placeholder;
unsigned g_placeholderCounter = 0;

// Copies the placeholder into `out`. When `publish` is set (the header says
// no signal) the picture also goes into the shared memory with its size, for
// the snapshot and for readers in other processes.
void TakePlaceholder(volatile SharedFrameHeader* view, uint8_t* pixels, bool publish, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(g_placeholderLock);
  const unsigned taken = g_placeholderCounter++;
  if (g_placeholder.size() != kPlaceholderBytes || taken % 2 == 0) {
    g_placeholder.resize(kPlaceholderBytes);
    DrawPlaceholder(g_placeholder.data(), &std::rand);
  }
  if (publish) {
    StoreShared(&view->width, kPlaceholderWidth);
    StoreShared(&view->height, kPlaceholderHeight);
    std::memcpy(pixels, g_placeholder.data(), kPlaceholderBytes);
  }
  out->assign(g_placeholder.begin(), g_placeholder.end());
}

FrameLayout PlaceholderLayout() {
  FrameLayout f;
  ValidateFrame(kFormatRGB24, kPlaceholderWidth, kPlaceholderHeight, kPlaceholderBytes, &f);
  return f;
}

bool ValidOutput(const BITMAPINFOHEADER& h) {
  const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  return (h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32) && h.biWidth >= 1 &&
         h.biWidth <= static_cast<LONG>(kMaxFrameWidth) && rows >= 1 && rows <= kMaxFrameHeight;
}

HWND WindowFromShared(uint32_t value) {
  // Window handles are 32-bit values, sign-extended in 64-bit processes.
  return reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(value)));
}

void CopyOut(const uint8_t* pixels, const FrameLayout& f, std::vector<uint8_t>* out) {
  const size_t n = static_cast<size_t>(f.frameBytes);
  if (out->size() < n) out->resize(n);
  std::memcpy(out->data(), pixels, n);
}

}  // namespace

CKestraCaptureContext::CKestraCaptureContext() : CKestraCaptureContext(CaptureEnvironment()) {}

CKestraCaptureContext::CKestraCaptureContext(const CaptureEnvironment& env)
    : env_(env),
      settings_(env.useStoredSettings ? LoadSourceSettings(env.registryKey.c_str()) : env.settings),
      mutex_(env.names.mutex),
      openEvent_(CreateSharedEvent(env.names.openEvent)),
      memory_(env.names.mapping) {}

CKestraCaptureContext::~CKestraCaptureContext() {
  if (openEvent_) CloseHandle(openEvent_);
}

void CKestraCaptureContext::SetOutputFormat(const BITMAPINFOHEADER& header) {
  output_ = header;
  outputWidth_ = header.biWidth;
  outputHeight_ = header.biHeight;
}

void CKestraCaptureContext::ApplyCommand(const SharedFrameHeader& h, volatile SharedFrameHeader* view) {
  switch (static_cast<CaptureCommand>(h.command)) {
    case CaptureCommand::SC:
      capturing_ = true;
      captureRect_ = Region();
      break;
    case CaptureCommand::SCF:
      capturing_ = true;
      captureRect_ = Region{h.captureRect.x, h.captureRect.y, h.captureRect.width, h.captureRect.height};
      break;
    case CaptureCommand::SCST:
      capturing_ = false;
      StoreShared(&view->captureActive, 0u);
      break;
    default:
      break;
  }
  StoreShared(&view->command, 0u);
  StoreShared(&view->state, static_cast<uint32_t>(SharedState::RUN));
}

bool CKestraCaptureContext::ReadFrame(uint8_t* destination, size_t size, DWORD* pauseMs) {
  if (pauseMs) *pauseMs = 0;
  if (!memory_.mapped()) return true;
  FrameLayout frame;
  bool placeholder = false;
  {
    SharedMutexLock lock(mutex_, kMutexWaitMs);
    if (!lock.owned()) return true;
    volatile SharedFrameHeader* view = memory_.header();
    SharedFrameHeader h = CopySharedHeader(view);
    ApplyCommand(h, view);
    if (capturing_) {
      CaptureScreen(view);
      StoreShared(&view->captureActive, static_cast<uint32_t>(CaptureCommand::SC));
      h = CopySharedHeader(view);
    }
    if (ValidateFrame(h.format, h.width, h.height, kSharedPixelAreaSize, &frame)) {
      const uint32_t previous = lastCounter_;
      lastCounter_ = h.frameCounter;
      if (!settings_.fixedRate && !IsNewFrame(h.frameCounter, previous)) return false;
      if (OnePass(frame)) {
        // Read once, straight into the sample: one pass over the frame
        // instead of a copy and then the pass.
        Deliver(frame, memory_.pixels(), destination, size);
        return true;
      }
      CopyOut(memory_.pixels(), frame, &copy_);
    } else {
      // No signal, or a header that does not describe a frame we accept.
      placeholder = true;
      TakePlaceholder(view, memory_.pixels(), h.format == kFormatNone, &copy_);
      frame = PlaceholderLayout();
    }
  }
  if (placeholder && !settings_.fixedRate) {
    if (pauseMs)
      *pauseMs = kPlaceholderPauseMs;
    else
      Sleep(kPlaceholderPauseMs);
  }
  Deliver(frame, copy_.data(), destination, size);
  return true;
}

bool CKestraCaptureContext::FrameWaiting() const {
  if (!memory_.mapped()) return true;
  const SharedFrameHeader h = CopySharedHeader(memory_.header());
  FrameLayout frame;
  if (!ValidateFrame(h.format, h.width, h.height, kSharedPixelAreaSize, &frame)) return true;
  // Any change of the counter: a client that starts again counts from the
  // beginning, and ReadFrame takes its lower number as the new starting point.
  return h.command != 0 || capturing_ || h.frameCounter != lastCounter_;
}

bool CKestraCaptureContext::OnePass(const FrameLayout& f) const {
  if (!ValidOutput(output_)) return false;
  const int outRows = outputHeight_ < 0 ? -outputHeight_ : outputHeight_;
  const int in = static_cast<int>(f.format), out = output_.biBitCount;
  if (f.width != outputWidth_ || f.rows != outRows) {
    // A resize that makes the frame no larger: its one pass reads each
    // source row about once, as the copy would, and writes less.
    return FrameRowBytes(static_cast<uint32_t>(out), outputWidth_) * static_cast<uint64_t>(outRows) <= f.frameBytes;
  }
  // At the same size: the same format, NV12 to YUY2, or RGB24 and RGB32
  // either way, each in about the time of a plain copy.
  return in == out || (in == kFormatNV12 && out == kFormatYUY2) ||
         (in == kFormatRGB24 && out == kFormatRGB32) || (in == kFormatRGB32 && out == kFormatRGB24);
}

void CKestraCaptureContext::Deliver(const FrameLayout& f, const uint8_t* data, uint8_t* destination, size_t size) {
  if (!destination || !ValidOutput(output_)) return;
  int bits = static_cast<int>(f.format);
  const int outBits = output_.biBitCount;
  const int outRows = outputHeight_ < 0 ? -outputHeight_ : outputHeight_;
  const bool resize = f.width != outputWidth_ || f.rows != outRows;
  int stride = static_cast<int>(FrameRowBytes(outBits, outputWidth_));
  if (outputHeight_ < 0 && outBits != kFormatYUY2) stride = -stride;
  // The output rows as the source orders them (YUV sources run top-down).
  const bool srcUp = bits != kFormatNV12 && bits != kFormatYUY2 && f.height > 0;
  const int signedRows = srcUp ? outRows : -outRows;
  RowTarget target;

  // The common cases go straight into the sample in one pass: NV12 to YUY2,
  // and any resize that keeps the format.
  if (bits == kFormatNV12 && outBits == kFormatYUY2) {
    if (!DestinationRows(destination, size, outputWidth_, outRows, kFormatNV12, outBits, stride, &target)) return;
    if (resize) {
      scaler_.ScaleNV12Into(data, f.width, f.rows, outputWidth_, outRows, settings_.scaleMode, target);
    } else {
      converter_.NV12ToYUY2(data, f.width, f.rows, destination);
    }
    return;
  }
  if (resize && bits == outBits && bits != kFormatNV12) {
    if (!DestinationRows(destination, size, outputWidth_, signedRows, bits, outBits, stride, &target)) return;
    scaler_.ScaleInto(data, f.width, f.rows, bits, outputWidth_, outRows, settings_.scaleMode, target);
    return;
  }

  // Otherwise resized (or made YUY2) in the scaler's buffer, then converted.
  if (bits == kFormatNV12) {
    bits = kFormatYUY2;
    if (resize) {
      if (!scaler_.ScaleNV12(data, f.width, f.rows, outputWidth_, outRows, settings_.scaleMode)) return;
      data = scaler_.data();
    } else {
      const size_t need = static_cast<size_t>(f.width) * f.rows * 2;
      if (yuy2_.size() < need) yuy2_.resize(need);
      if (!converter_.NV12ToYUY2(data, f.width, f.rows, yuy2_.data())) return;
      data = yuy2_.data();
    }
  } else if (resize) {
    if (!scaler_.Scale(data, f.width, f.rows, bits, outputWidth_, outRows, settings_.scaleMode)) return;
    data = scaler_.data();
  }
  converter_.Convert(data, outputWidth_, bits == kFormatYUY2 || !srcUp ? -outRows : outRows, bits, destination, size,
                     outBits, stride);
}

void CKestraCaptureContext::CaptureScreen(volatile SharedFrameHeader* view) {
  Region r = captureRect_;
  if (r.empty()) {
    if (!ValidOutput(output_)) return;  // no output size to capture around the cursor
    POINT cursor{};
    GetCursorPos(&cursor);
    r.width = outputWidth_;
    r.height = outputHeight_ < 0 ? -outputHeight_ : outputHeight_;
    r.left = cursor.x - r.width / 2;
    r.top = cursor.y - r.height / 2;
  }
  FrameLayout f;
  if (!ValidateFrame(kFormatRGB24, r.width, r.height, kSharedPixelAreaSize, &f)) return;
  if (!CaptureScreenRegion(r.left, r.top, r.width, r.height, &screen_)) return;
  if (view->state == static_cast<uint32_t>(SharedState::STOP)) return;
  StoreShared(&view->format, kFormatRGB24);
  StoreShared(&view->width, f.width);
  StoreShared(&view->height, f.height);
  StoreShared(&view->frameCounter, view->frameCounter + 1u);
  std::memcpy(memory_.pixels(), screen_.data(), std::min<size_t>(screen_.size(), f.frameBytes));
}

void CKestraCaptureContext::StartScreenCapture() {
  capturing_ = true;
  captureRect_ = Region();
  if (memory_.mapped()) StoreShared(&memory_.header()->command, static_cast<uint32_t>(CaptureCommand::SC));
}

void CKestraCaptureContext::StartScreenCaptureRect(int x, int y, int width, int height) {
  capturing_ = true;
  captureRect_ = Region{x, y, width, height};
  if (!memory_.mapped()) return;
  volatile SharedFrameHeader* view = memory_.header();
  StoreShared(&view->captureRect.x, x);
  StoreShared(&view->captureRect.y, y);
  StoreShared(&view->captureRect.width, width);
  StoreShared(&view->captureRect.height, height);
  StoreShared(&view->command, static_cast<uint32_t>(CaptureCommand::SCF));
}

void CKestraCaptureContext::StopScreenCapture() {
  capturing_ = false;
  if (memory_.mapped()) StoreShared(&memory_.header()->command, static_cast<uint32_t>(CaptureCommand::SCST));
}

bool CKestraCaptureContext::IsInUse() const { return memory_.mapped() && memory_.header()->runningCount > 0; }

void CKestraCaptureContext::SetNotifyWindow(uint32_t window) {
  if (memory_.mapped()) StoreShared(&memory_.header()->notifyWindow, window);
}

void CKestraCaptureContext::PostCameraState(WPARAM state) {
  if (!memory_.mapped()) return;
  const uint32_t value = memory_.header()->notifyWindow;
  HWND window = WindowFromShared(value);
  if (value != 0 && IsWindow(window)) PostMessageW(window, WM_CAMERA_STATE, state, 0);
}

void CKestraCaptureContext::Start() {
  if (openEvent_) SetEvent(openEvent_);
  // The using application is written before the camera counts as running, so
  // whoever sees the camera in use also finds who uses it.
  const std::wstring host = HostProgramPath();
  WriteUsingApp(host.c_str(), env_.registryKey.c_str());
  if (memory_.mapped()) {
    StoreShared(&memory_.header()->state, static_cast<uint32_t>(SharedState::RUN));
    AddRunningCount(memory_.header(), +1);
  }
  started_ = true;
  if (!settings_.launchClient) return;

  unsigned major = 0;
  int elevation = 0;
  const bool versionKnown = QueryWindowsMajorVersion(&major);
  const bool elevationKnown = QueryProcessElevationType(&elevation);
  if (ClientLaunchAllowed(versionKnown, major, host, elevationKnown, elevation) &&
      !NamedMutexExists(env_.names.clientMutex)) {
    const std::wstring client = env_.clientPath.empty()
                                    ? ClientPathFromLibraryFolder(ThisModuleFolder(), sizeof(void*) == 8)
                                    : env_.clientPath;
    StartClientProgram(client);
  }
  PostCameraState(1);
}

void CKestraCaptureContext::Stop() {
  if (started_ && memory_.mapped()) {
    StoreShared(&memory_.header()->state, static_cast<uint32_t>(SharedState::STOP));
    AddRunningCount(memory_.header(), -1);
  }
  if (started_) WriteUsingApp(L"", env_.registryKey.c_str());
  started_ = false;
  PostCameraState(0);
}

bool CKestraCaptureContext::SaveSnapshot(const wchar_t* path) {
  if (!path || !memory_.mapped()) return false;
  FrameLayout f;
  std::vector<uint8_t> frame;
  {
    SharedMutexLock lock(mutex_, kMutexWaitMs);
    if (!lock.owned()) return false;
    const SharedFrameHeader h = CopySharedHeader(memory_.header());
    if (h.width == 0 || h.height == 0) return false;
    // No signal: the placeholder, an RGB24 picture of the header's size.
    const uint32_t format = h.format == kFormatNone ? kFormatRGB24 : h.format;
    if (!ValidateFrame(format, h.width, h.height, kSharedPixelAreaSize, &f)) return false;
    CopyOut(memory_.pixels(), f, &frame);
  }
  FrameConverter converter;
  const uint8_t* data = frame.data();
  int bits = static_cast<int>(f.format);
  int signedHeight = f.height;
  std::vector<uint8_t> yuy2;
  if (bits == kFormatNV12) {
    yuy2.resize(static_cast<size_t>(f.width) * f.rows * 2);
    if (!converter.NV12ToYUY2(data, f.width, f.rows, yuy2.data())) return false;
    data = yuy2.data();
    bits = kFormatYUY2;
  }
  if (bits == kFormatYUY2) signedHeight = f.rows;
  const int stride = static_cast<int>(FrameRowBytes(kFormatRGB24, f.width));
  std::vector<uint8_t> image(static_cast<size_t>(stride) * f.rows);
  if (!converter.Convert(data, f.width, signedHeight, bits, image.data(), image.size(), 24, -stride)) return false;
  return SaveRgb24Image(path, image.data(), f.width, f.rows, stride);
}
