// Pixel format conversion of whole frames: NV12 to YUY2, and the camera's
// output conversion between RGB24, RGB32 and YUY2 (libyuv, ITU-R BT.601
// video range).
//
// Row order follows the DirectShow rules: a source runs top-down when it is
// YUY2 or its height is negative, otherwise bottom-up; a destination runs
// top-down when it is YUY2 or its stride is negative. When the two differ the
// rows are taken in reverse order, so the picture stays upright.
//
//   FrameConverter conv;
//   conv.Convert(src, 640, 480, 24, sample, sampleSize, 32, 0);   // RGB24 -> RGB32, bottom-up
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/pixel_format.h"

class FrameConverter {
public:
  // Converts |height| rows of `width` pixels from `src` (rows packed as the
  // format's rows: RGB24 padded to four bytes) into `dst`, whose rows are
  // |dstStride| bytes apart (0: the packed row size, bottom-up for RGB).
  // Supported: any pair of 16, 24 and 32 bits. Writes nothing and answers
  // false for other pairs, sizes out of range, or a destination smaller than
  // the rows need.
  bool Convert(const uint8_t* src, int width, int height, int srcBits, uint8_t* dst, size_t dstSize,
               int dstBits, int dstStride);

  // NV12 (luma plane, then interleaved chroma, rows `width` bytes) to packed
  // YUY2 rows of width x 2 bytes. Width and rows must be even and positive.
  bool NV12ToYUY2(const uint8_t* nv12, int width, int rows, uint8_t* yuy2);

private:
  std::vector<uint8_t> scratch_;
};

// 4:2:2 planes to YUY2 rows; an odd last pixel gets its own Y and the U of
// its pair, and nothing is written past width x 2 bytes of any row.
void PackI422ToYUY2(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                    uint8_t* dst, int dstStride, int width, int rows);
