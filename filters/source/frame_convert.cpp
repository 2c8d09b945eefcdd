/*
 * Converts whole frames between pixel layouts using libyuv. DestinationRows picks where each
 * source row lands by comparing the row order of source and destination, and it checks the
 * destination size. Convert relies on it for every pair of RGB24, RGB32 and YUY2, and the 24-to-16
 * and 16-to-24 pairs go through an ARGB strip held in the member scratch buffer. The two Rows
 * helpers add the odd last pixel that libyuv's paired YUY2 routines leave out. NV12ToYUY2 stands
 * apart and interleaves the planes directly.
 */
#include "filters/source/frame_convert.h"

#include "filters/source/scale_kernels.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace {

// Rows per strip in the two-step RGB24/YUY2 paths, so scratch stays at width x 4 x 16 bytes.
constexpr int kStripRows = 16;

// A frame's rows: row i is at top + i * step.
struct RowWalk {
  const uint8_t* top;
  ptrdiff_t step;
};

// ARGB rows to YUY2 rows of `width` pixels, odd widths included.
void ArgbToYuy2Rows(const uint8_t* argb, ptrdiff_t argbStep, uint8_t* dst, ptrdiff_t dstStep, int width, int rows) {
  const int even = width & ~1;
  if (even > 0) {
    libyuv::ARGBToYUY2(argb, static_cast<int>(argbStep), dst, static_cast<int>(dstStep), even, rows);
  }
  if (width & 1) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* last = argb + r * argbStep + (width - 1) * 4;
      uint8_t pair[8];
      std::memcpy(pair, last, 4);
      std::memcpy(pair + 4, last, 4);
      uint8_t out[4];
      libyuv::ARGBToYUY2(pair, 8, out, 4, 2, 1);
      std::memcpy(dst + r * dstStep + (width - 1) * 2, out, 2);  // Y and U
    }
  }
}

// YUY2 rows of `width` pixels to ARGB rows (alpha 255), odd widths included.
void Yuy2ToArgbRows(const uint8_t* yuy2, ptrdiff_t srcStep, uint8_t* argb, ptrdiff_t argbStep, int width, int rows) {
  const int even = width & ~1;
  if (even > 0) {
    libyuv::YUY2ToARGB(yuy2, static_cast<int>(srcStep), argb, static_cast<int>(argbStep), even, rows);
  }
  if (width & 1) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* last = yuy2 + r * srcStep + (width - 1) * 2;  // Y, U
      // The odd pixel has no V of its own, so it borrows the V byte just before it (the previous
      // pair's); a one-pixel row has no pair and uses neutral 128.
      const uint8_t v = width > 1 ? last[-1] : 128;               // V of the pair before
      const uint8_t pair[4] = {last[0], last[1], last[0], v};
      uint8_t out[8];
      libyuv::YUY2ToARGB(pair, 4, out, 8, 2, 1);
      std::memcpy(argb + r * argbStep + (width - 1) * 4, out, 4);
    }
  }
}

}  // namespace

bool DestinationRows(uint8_t* dst, size_t dstSize, int width, int height, int srcBits, int dstBits, int dstStride,
                     RowTarget* out) {
  if (!dst || !out || width <= 0 || width > 65536 || height == 0) return false;
  // Widened to 64 bits so that negating the most negative int cannot overflow.
  const int64_t absHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  if (absHeight > 65536) return false;
  const size_t rows = static_cast<size_t>(absHeight);
  const size_t dstRow = static_cast<size_t>(FrameRowBytes(dstBits, width));
  if (dstRow == 0) return false;
  if (dstStride == 0) dstStride = static_cast<int>(dstRow);
  const size_t absStride = dstStride < 0 ? static_cast<size_t>(-static_cast<int64_t>(dstStride))
                                         : static_cast<size_t>(dstStride);
  // E.g. 640x480 RGB32 with stride 0: row 2560 bytes, needing 2560 x 479 + 2560 = 1228800 bytes.
  if (absStride < dstRow || static_cast<uint64_t>(absStride) * (rows - 1) + dstRow > dstSize) return false;
  // NV12 (12) counts as top-down like YUY2.
  const bool srcTopDown = srcBits == kFormatNV12 || srcBits == kFormatYUY2 || height < 0;
  const bool dstTopDown = dstBits == kFormatYUY2 || dstStride < 0;
  // Same order walks forward from dst. Otherwise, e.g. a YUY2 source into a positive-stride RGB32
  // sample, the walk starts at the last row with a negative step, so the picture stays upright.
  if (srcTopDown == dstTopDown) {
    *out = RowTarget{dst, static_cast<ptrdiff_t>(absStride), dst + dstSize};
  } else {
    *out = RowTarget{dst + absStride * (rows - 1), -static_cast<ptrdiff_t>(absStride), dst + dstSize};
  }
  return true;
}

bool FrameConverter::NV12ToYUY2(const uint8_t* nv12, int width, int rows, uint8_t* yuy2) {
  if (!nv12 || !yuy2 || width <= 0 || rows <= 0 || (width & 1) || (rows & 1)) return false;
  // Each chroma row serves the two picture rows of its pair.
  const size_t w = static_cast<size_t>(width);
  const uint8_t* uv = nv12 + w * rows;
  for (int r = 0; r < rows; r += 2) {
    // Luma goes in as the first plane and chroma as the second with stride 0, so both rows of the
    // pair reuse one chroma row; interleaving gives Y U Y V. For width 4 that is Y0 U Y1 V Y2 U Y3
    // V.
    libyuv::MergeUVPlane(nv12 + w * r, width, uv + w * (r / 2), 0, yuy2 + w * 2 * r, width * 2, width, 2);
  }
  return true;
}

bool FrameConverter::Convert(const uint8_t* src, int width, int height, int srcBits, uint8_t* dst, size_t dstSize,
                             int dstBits, int dstStride) {
  if (!src || !dst || width <= 0 || width > 65536 || height == 0) return false;
  // Only packed formats qualify; NV12 is refused here.
  const auto packed = [](int bits) { return bits == kFormatYUY2 || bits == kFormatRGB24 || bits == kFormatRGB32; };
  if (!packed(srcBits) || !packed(dstBits)) return false;
  RowTarget t;
  if (!DestinationRows(dst, dstSize, width, height, srcBits, dstBits, dstStride, &t)) return false;
  const size_t srcRow = static_cast<size_t>(FrameRowBytes(srcBits, width));
  const int rows = height < 0 ? -height : height;
  // Rows in the source's memory order; the target walks the destination to match.
  const RowWalk s{src, static_cast<ptrdiff_t>(srcRow)};
  uint8_t* const dTop = t.top;
  const ptrdiff_t dStep = t.step;
  const int ss = static_cast<int>(s.step), ds = static_cast<int>(dStep);

  if (srcBits == dstBits) {
    // Same format: a byte copy of srcRow bytes per row, padding included.
    libyuv::CopyPlane(s.top, ss, dTop, ds, static_cast<int>(srcRow), rows);
    return true;
  }
  if (srcBits == 32 && dstBits == 16) {
    ArgbToYuy2Rows(s.top, s.step, dTop, dStep, width, rows);
    return true;
  }
  if (srcBits == 16 && dstBits == 32) {
    Yuy2ToArgbRows(s.top, s.step, dTop, dStep, width, rows);
    return true;
  }
  if (srcBits == 32 && dstBits == 24) {
    libyuv::ARGBToRGB24(s.top, ss, dTop, ds, width, rows);
    return true;
  }
  if (srcBits == 24 && dstBits == 32) {
    // Blue, green and red of each pixel, and 0 as the fourth byte.
    for (int r = 0; r < rows; ++r) Rgb24ToRgb32Row(s.top + r * s.step, dTop + r * dStep, width);
    return true;
  }
  if ((srcBits == 24 && dstBits == 16) || (srcBits == 16 && dstBits == 24)) {
    const size_t argbRow = static_cast<size_t>(width) * 4;
    // The scratch buffer is reused across calls. For example 640 wide gives 2560 x 16 = 40960
    // bytes, and 100 rows run as six strips of 16 and a last strip of 4.
    scratch_.resize(argbRow * kStripRows);
    uint8_t* argb = scratch_.data();
    for (int r0 = 0; r0 < rows; r0 += kStripRows) {
      const int n = std::min(kStripRows, rows - r0);
      const uint8_t* sRow = s.top + r0 * s.step;
      uint8_t* dRow = dTop + r0 * dStep;
      if (srcBits == 24) {
        libyuv::RGB24ToARGB(sRow, ss, argb, static_cast<int>(argbRow), width, n);
        ArgbToYuy2Rows(argb, static_cast<ptrdiff_t>(argbRow), dRow, dStep, width, n);
      } else {
        Yuy2ToArgbRows(sRow, s.step, argb, static_cast<ptrdiff_t>(argbRow), width, n);
        libyuv::ARGBToRGB24(argb, static_cast<int>(argbRow), dRow, ds, width, n);
      }
    }
    return true;
  }
  // Any other pair answers false having written nothing.
  return false;
}
