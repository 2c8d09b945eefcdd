#include "filters/source/frame_convert.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kStripRows = 16;

// A frame seen from its top row: row i of the picture is at top + i * step.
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
      const uint8_t v = width > 1 ? last[-1] : 128;               // V of the pair before
      const uint8_t pair[4] = {last[0], last[1], last[0], v};
      uint8_t out[8];
      libyuv::YUY2ToARGB(pair, 4, out, 8, 2, 1);
      std::memcpy(argb + r * argbStep + (width - 1) * 4, out, 4);
    }
  }
}

}  // namespace

void PackI422ToYUY2(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                    uint8_t* dst, int dstStride, int width, int rows) {
  const int even = width & ~1;
  if (even > 0) libyuv::I422ToYUY2(y, yStride, u, uStride, v, vStride, dst, dstStride, even, rows);
  if (width & 1) {
    for (int r = 0; r < rows; ++r) {
      uint8_t* last = dst + static_cast<ptrdiff_t>(r) * dstStride + (width - 1) * 2;
      last[0] = y[static_cast<ptrdiff_t>(r) * yStride + width - 1];
      last[1] = u[static_cast<ptrdiff_t>(r) * uStride + (width - 1) / 2];
    }
  }
}

bool FrameConverter::NV12ToYUY2(const uint8_t* nv12, int width, int rows, uint8_t* yuy2) {
  if (!nv12 || !yuy2 || width <= 0 || rows <= 0 || (width & 1) || (rows & 1)) return false;
  const int cw = width / 2, ch = rows / 2;
  scratch_.resize(static_cast<size_t>(cw) * ch * 2);
  uint8_t* u = scratch_.data();
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  const uint8_t* uv = nv12 + static_cast<size_t>(width) * rows;
  libyuv::SplitUVPlane(uv, width, u, cw, v, cw, cw, ch);
  return libyuv::I420ToYUY2(nv12, width, u, cw, v, cw, yuy2, width * 2, width, rows) == 0;
}

bool FrameConverter::Convert(const uint8_t* src, int width, int height, int srcBits, uint8_t* dst, size_t dstSize,
                             int dstBits, int dstStride) {
  if (!src || !dst || width <= 0 || width > 65536 || height == 0) return false;
  const auto packed = [](int bits) { return bits == kFormatYUY2 || bits == kFormatRGB24 || bits == kFormatRGB32; };
  if (!packed(srcBits) || !packed(dstBits)) return false;
  const size_t srcRow = static_cast<size_t>(FrameRowBytes(srcBits, width));
  const size_t dstRow = static_cast<size_t>(FrameRowBytes(dstBits, width));
  const int64_t absHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  if (absHeight > 65536) return false;
  const int rows = static_cast<int>(absHeight);

  if (dstStride == 0) dstStride = static_cast<int>(dstRow);
  const size_t absStride = dstStride < 0 ? static_cast<size_t>(-static_cast<int64_t>(dstStride))
                                         : static_cast<size_t>(dstStride);
  if (absStride < dstRow) return false;
  if (absStride * static_cast<size_t>(rows - 1) + dstRow > dstSize) return false;

  const bool srcTopDown = srcBits == 16 || height < 0;
  const bool dstTopDown = dstBits == 16 || dstStride < 0;
  RowWalk s{src, static_cast<ptrdiff_t>(srcRow)};
  if (!srcTopDown) {
    s.top = src + srcRow * (rows - 1);
    s.step = -s.step;
  }
  uint8_t* dTop = dst;
  ptrdiff_t dStep = static_cast<ptrdiff_t>(absStride);
  if (!dstTopDown) {
    dTop = dst + absStride * (rows - 1);
    dStep = -dStep;
  }
  const int ss = static_cast<int>(s.step), ds = static_cast<int>(dStep);

  if (srcBits == dstBits) {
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
    libyuv::RGB24ToARGB(s.top, ss, dTop, ds, width, rows);
    for (int r = 0; r < rows; ++r) {
      uint8_t* p = dTop + r * dStep;
      for (int x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, p + x * 4, 4);
        v &= 0x00FFFFFFu;  // little-endian: the fourth byte is the top one
        std::memcpy(p + x * 4, &v, 4);
      }
    }
    return true;
  }
  if ((srcBits == 24 && dstBits == 16) || (srcBits == 16 && dstBits == 24)) {
    const size_t argbRow = static_cast<size_t>(width) * 4;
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
  return false;
}
