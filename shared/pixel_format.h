// Pixel formats of the frames that the client, the camera filters and the
// virtual camera driver exchange, and the one place where their rows are
// measured (bitmaps' rows, a frame's rows, a row's pixels).
//
// One numbering, `FrameFormat`: bits per pixel, as the shared frame memory
// stores it. The driver's records number the same layouts their own way
// (`KestraPixelType`, shared/kestra_ks.h, fixed by the driver); the two
// functions at the end are the one mapping between them.
//
//   layout  FrameFormat  KestraPixelType  pixels of one row   a row as stored
//   NV12    12           3                width (luma)        the same
//   YUY2    16           2                width x 2           the same
//   RGB24   24           0                width x 3           padded to a multiple of 4
//   RGB32   32           1                width x 4           the same
//
// An NV12 frame is its luma rows followed by half as many interleaved chroma
// rows of the same length. RGB rows run bottom-up unless the height (or the
// stride) is negative; YUV rows always run top-down.
//
// Pure C++ (no windows.h).
#pragma once

#include <cstdint>

#include "shared/kestra_ks.h"

// Pixel formats, as bits per pixel. 0 (or anything else) means no signal.
enum FrameFormat : uint32_t {
  kFormatNone = 0,
  kFormatNV12 = 12,
  kFormatYUY2 = 16,
  kFormatRGB24 = 24,
  kFormatRGB32 = 32,
};

// The bytes that the pixels of one row of `width` pixels take (NV12: one
// luma row). 0 for a negative width or another format.
constexpr uint64_t PixelRowBytes(uint32_t format, int64_t width) {
  if (width < 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width);
  switch (format) {
    case kFormatNV12: return w;
    case kFormatYUY2: return w * 2;
    case kFormatRGB24: return w * 3;
    case kFormatRGB32: return w * 4;
    default: return 0;
  }
}

// One row of a bitmap of `bitsPerPixel` bits per pixel, as BITMAPINFOHEADER
// sizes count it: width x bits rounded up to whole 32-bit words. 0 for a
// negative width or bit count.
constexpr uint64_t BitmapRowBytes(int64_t bitsPerPixel, int64_t width) {
  if (width < 0 || bitsPerPixel < 0) return 0;
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

// One row as a packed frame stores it (its stride): RGB24 rows padded to a
// multiple of four bytes, as bitmaps have them; every other format as
// `PixelRowBytes`.
constexpr uint64_t FrameRowBytes(uint32_t format, int64_t width) {
  return format == kFormatRGB24 ? BitmapRowBytes(24, width) : PixelRowBytes(format, width);
}

// The driver's numbering of a format; false for kFormatNone and unknown ones.
constexpr bool PixelTypeOfFormat(uint32_t format, KestraPixelType* type) {
  switch (format) {
    case kFormatRGB24: *type = KestraPixelRGB24; return true;
    case kFormatRGB32: *type = KestraPixelRGB32; return true;
    case kFormatYUY2: *type = KestraPixelYUY2; return true;
    case kFormatNV12: *type = KestraPixelNV12; return true;
    default: return false;
  }
}

// The format the driver's pixel type stands for; kFormatNone for an unknown type.
constexpr uint32_t FormatOfPixelType(int32_t type) {
  switch (type) {
    case KestraPixelRGB24: return kFormatRGB24;
    case KestraPixelRGB32: return kFormatRGB32;
    case KestraPixelYUY2: return kFormatYUY2;
    case KestraPixelNV12: return kFormatNV12;
    default: return kFormatNone;
  }
}
