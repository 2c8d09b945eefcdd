// Where a frame of one size goes in an output of another: the source and
// destination rectangles for the camera's scale modes.
//
//   fit (0)     the whole picture, letterboxed: margins left and right, or at
//               top and bottom, that the caller fills with black
//   fill (1)    the whole output, the picture cropped left and right or at
//               top and bottom
//   stretch (2) the whole picture onto the whole output (also any other mode)
//
// Aspect ratios within 0.01 of each other count as equal (stretch). For YUY2
// the horizontal offsets are even, so pixel pairs stay whole.
//
// Pure C++ (no windows.h).
#pragma once

#include "shared/kestra_settings.h"

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline bool operator==(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct ScaleGeometry {
  PixelRect source;  // part of the source frame that is used
  PixelRect dest;    // part of the output it is resized onto
};

// False (and nothing computed) when a size is not positive. Rectangles are
// in rows as stored; both margins and crops are symmetric, so the row order
// does not matter.
bool ComputeScaleGeometry(int sourceWidth, int sourceHeight, int outWidth, int outHeight, int scaleMode,
                          bool pairedPixels, ScaleGeometry* out);
