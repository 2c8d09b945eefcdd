// The shared frame memory "TavroSharedMem": its header layout, sizes and
// pixel formats, and the rules every reader and writer applies to it.
//
// The header is written by other processes (the client's renderer, camera
// applications of either bitness, anything that can open the mapping), so a
// reader copies it once and accepts a frame only through ValidateFrame:
//
//   const SharedFrameHeader h = CopySharedHeader(view);
//   FrameLayout f;
//   if (ValidateFrame(h.format, h.width, h.height, kSharedPixelAreaSize, &f)) ... f.frameBytes ...
//
// Pure C++ (no windows.h): the same code builds natively for fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/pixel_format.h"

// Pixel formats (`FrameFormat`, bits per pixel) and the size of their rows:
// shared/pixel_format.h.

// Mapping: header, then the largest frame accepted (4096 x 2160 at 32 bits).
constexpr uint32_t kMaxFrameWidth = 4096;
constexpr uint32_t kMaxFrameHeight = 2160;
constexpr uint32_t kSharedMappingSize = kMaxFrameWidth * kMaxFrameHeight * 4 + 1024;  // 35,390,464
constexpr uint32_t kSharedHeaderSize = 100;
constexpr uint32_t kSharedPixelAreaSize = kSharedMappingSize - kSharedHeaderSize;     // 35,390,364

// `state`: whether a camera runs ("NUR\0" / "POTS" as bytes).
enum class SharedState : uint32_t {
  None = 0,
  RUN = 0x0052554E,
  STOP = 0x53544F50,
};

// `command` and `captureActive`: screen-capture requests.
enum class CaptureCommand : uint32_t {
  None = 0,
  SC = 0x00005343,    // capture the screen around the cursor
  SCF = 0x00534346,   // capture captureRect
  SCST = 0x53435354,  // stop capturing
};

struct SharedRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// At offset 0 of the mapping; every field 32 bits little-endian, the window
// handle too, so 32- and 64-bit processes share one layout.
struct SharedFrameHeader {
  uint32_t format;         // FrameFormat
  int32_t width;           // pixels
  int32_t height;          // rows; RGB: > 0 bottom-up, < 0 top-down; YUV: |height|, top-down
  uint32_t state;          // SharedState
  uint32_t command;        // CaptureCommand
  uint32_t frameCounter;   // advances with every frame written
  uint32_t reserved1;
  uint32_t captureActive;  // CaptureCommand::SC while a camera captures the screen
  SharedRect captureRect;  // screen rectangle for SCF
  uint32_t notifyWindow;   // the client's main window, as 32 bits; 0 = none
  int32_t runningCount;    // capture pins started, over all processes
  uint8_t reserved2[44];
};

static_assert(sizeof(SharedFrameHeader) == kSharedHeaderSize, "shared header is 100 bytes");
static_assert(alignof(SharedFrameHeader) == 4, "shared header is 4-byte aligned");
static_assert(offsetof(SharedFrameHeader, format) == 0, "layout");
static_assert(offsetof(SharedFrameHeader, width) == 4, "layout");
static_assert(offsetof(SharedFrameHeader, height) == 8, "layout");
static_assert(offsetof(SharedFrameHeader, state) == 12, "layout");
static_assert(offsetof(SharedFrameHeader, command) == 16, "layout");
static_assert(offsetof(SharedFrameHeader, frameCounter) == 20, "layout");
static_assert(offsetof(SharedFrameHeader, reserved1) == 24, "layout");
static_assert(offsetof(SharedFrameHeader, captureActive) == 28, "layout");
static_assert(offsetof(SharedFrameHeader, captureRect) + offsetof(SharedRect, x) == 32, "layout");
static_assert(offsetof(SharedFrameHeader, captureRect) + offsetof(SharedRect, y) == 36, "layout");
static_assert(offsetof(SharedFrameHeader, captureRect) + offsetof(SharedRect, width) == 40, "layout");
static_assert(offsetof(SharedFrameHeader, captureRect) + offsetof(SharedRect, height) == 44, "layout");
static_assert(offsetof(SharedFrameHeader, notifyWindow) == 48, "layout");
static_assert(offsetof(SharedFrameHeader, runningCount) == 52, "layout");
static_assert(offsetof(SharedFrameHeader, reserved2) == 56, "layout");
static_assert(kSharedMappingSize == 35390464u, "mapping size");

// Geometry of one accepted frame.
struct FrameLayout {
  uint32_t format = kFormatNone;
  int32_t width = 0;
  int32_t height = 0;     // as stored (signed)
  int32_t rows = 0;       // |height|
  uint32_t rowBytes = 0;  // one row; NV12: one luma row
  uint64_t frameBytes = 0;
  bool topDown = false;   // first row in memory is the top of the picture
};

// Whether `format` x `width` x `height` is a frame a reader may take from an
// area of `capacity` bytes: format 12, 16, 24 or 32; width 1..4096 and
// |height| 1..2160 (INT_MIN never); even width for YUY2 and NV12, even
// height for NV12; the whole frame within `capacity`. Fills `out` when valid.
bool ValidateFrame(uint32_t format, int64_t width, int64_t height, uint64_t capacity, FrameLayout* out);

// One copy of the header as it is now: every 32-bit field read exactly once,
// so later checks and uses all see the same values.
inline SharedFrameHeader CopySharedHeader(const volatile SharedFrameHeader* view) {
  static_assert(sizeof(SharedFrameHeader) % 4 == 0, "header is made of 32-bit words");
  uint32_t words[sizeof(SharedFrameHeader) / 4];
  const volatile uint32_t* src = reinterpret_cast<const volatile uint32_t*>(view);
  for (size_t i = 0; i < sizeof(words) / 4; ++i) words[i] = src[i];
  SharedFrameHeader h;
  static_assert(sizeof(h) == sizeof(words), "same size");
  std::memcpy(&h, words, sizeof(h));
  return h;
}

// Frame counter rule: a frame is new when the stored counter is at least the
// last one seen plus one, in unsigned 32-bit arithmetic.
inline bool IsNewFrame(uint32_t stored, uint32_t lastSeen) {
  return stored >= static_cast<uint32_t>(lastSeen + 1u);
}
