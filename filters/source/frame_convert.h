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

// Rows of a destination: row i of a source, counted in the source's memory
// order, goes to top + i x step (a negative step walks up); nothing may be
// written at or past `end`.
struct RowTarget {
  uint8_t* top = nullptr;
  ptrdiff_t step = 0;
  uint8_t* end = nullptr;
};

// Where the |height| rows of a `width`-pixel source of `srcBits` (12 counts
// as YUY2, top-down) go in a destination of `dstSize` bytes holding
// `dstBits` rows |dstStride| bytes apart (0: the packed row size), by the
// row-order rules above. False when the destination cannot hold them.
bool DestinationRows(uint8_t* dst, size_t dstSize, int width, int height, int srcBits, int dstBits, int dstStride,
                     RowTarget* out);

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
  // YUY2 rows of width x 2 bytes, in one pass. Width and rows must be even
  // and positive.
  bool NV12ToYUY2(const uint8_t* nv12, int width, int rows, uint8_t* yuy2);

private:
  std::vector<uint8_t> scratch_;
};
