/*
 * Validates caller-given frame geometry and derives sizes from it. KestraFramePixelBytes checks
 * the type, dimensions and stride before it computes the byte count. KestraConnectionStride takes
 * its row length from the shared pixel-format helpers.
 */
#include "filters/renderer/frame_geometry.h"

#include "shared/pixel_format.h"

bool KestraFramePixelBytes(int32_t type, int32_t width, int32_t height, int32_t stride, uint32_t* bytes) {
  if (type < KestraPixelRGB24 || type > KestraPixelNV12) return false;
  // The all-zero frame must be caught before the per-field checks below, which would reject it.
  if (width == 0 && height == 0 && stride == 0) {
    if (bytes) *bytes = 0;
    return true;
  }
  if (width <= 0 || height == 0 || stride <= 0) return false;
  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (uint64_t(stride) < PixelRowBytes(FormatOfPixelType(type), width)) return false;
  if (type == KestraPixelYUY2 && (width & 1)) return false;
  if (type == KestraPixelNV12 && ((width & 1) || (rows & 1))) return false;
  int64_t total = int64_t(stride) * rows;  // < 2^62: no overflow
  // NV12 adds the interleaved chroma plane, half the luma size: stride 640 and 480 rows give
  // 307200 + 153600 = 460800.
  if (type == KestraPixelNV12) total += total / 2;
  if (total > kKestraMaxPixelBytes) return false;
  if (bytes) *bytes = uint32_t(total);
  return true;
}

bool KestraConnectionStride(int32_t type, int32_t width, int32_t* stride) {
  if (width <= 0) return false;
  const uint64_t rowBytes = FrameRowBytes(FormatOfPixelType(type), width);
  if (rowBytes == 0 || rowBytes > INT32_MAX) return false;
  if (stride) *stride = int32_t(rowBytes);
  return true;
}
