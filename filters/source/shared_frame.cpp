/*
 * Checks frame geometry read from the shared header against the format, size and parity rules and
 * the pixel area's capacity, and derives the layout a reader copies with.
 */
#include "filters/source/shared_frame.h"

bool ValidateFrame(uint32_t format, int64_t width, int64_t height, uint64_t capacity, FrameLayout* out) {
  if (format != kFormatNV12 && format != kFormatYUY2 && format != kFormatRGB24 && format != kFormatRGB32) return false;
  if (width < 1 || width > kMaxFrameWidth) return false;
  // Heights come from 32-bit fields; |INT_MIN| does not fit, and 64-bit
  // arithmetic here keeps any value from wrapping.
  const int64_t rows = height < 0 ? -height : height;
  if (rows < 1 || rows > kMaxFrameHeight) return false;
  const bool yuv = format == kFormatNV12 || format == kFormatYUY2;
  if (yuv && (width % 2) != 0) return false;
  if (format == kFormatNV12 && (rows % 2) != 0) return false;

  const uint64_t rowBytes = FrameRowBytes(format, width);  // width is at most 4096 here
  // NV12 stores a chroma plane of half the luma size after the luma rows, hence 3/2 of the luma
  // bytes.
  const uint64_t frameBytes = format == kFormatNV12 ? rowBytes * static_cast<uint64_t>(rows) * 3 / 2
                                                    : rowBytes * static_cast<uint64_t>(rows);
  if (rowBytes == 0 || frameBytes > capacity) return false;

  if (out) {
    out->format = format;
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->rows = static_cast<int32_t>(rows);
    out->rowBytes = static_cast<uint32_t>(rowBytes);
    out->frameBytes = frameBytes;
    // YUV frames are top-down whatever the sign of height; an RGB height of -480 gives rows 480
    // and topDown true.
    out->topDown = yuv || height < 0;
  }
  return true;
}
