#include "filters/source/scale_geometry.h"

#include <cstdint>

namespace {

int EvenDown(int v, bool paired) { return paired ? (v & ~1) : v; }

}  // namespace

bool ComputeScaleGeometry(int sw, int sh, int w, int h, int scaleMode, bool paired, ScaleGeometry* out) {
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0 || !out) return false;
  ScaleGeometry g;
  g.source = {0, 0, sw, sh};
  g.dest = {0, 0, w, h};
  const double fx = static_cast<double>(w) / sw;
  const double fy = static_cast<double>(h) / sh;
  // The offsets are exact quotients of the sizes, worked out in integers:
  // in floating point (w - sw x fy) / 2 for 1280 x 720 -> 640 x 480 comes out
  // just below 160 and would truncate to 159.
  const int64_t SW = sw, SH = sh, W = w, H = h;

  if (scaleMode == KestraScaleFit) {
    if (fx - fy > 0.01) {  // picture narrower than the output: margins left and right
      // (w - sw x h / sh) / 2
      int c = EvenDown(static_cast<int>((W * SH - SW * H) / (2 * SH)), paired);
      if (w - 2 * c < 1) c = 0;
      g.dest = {c, 0, w - 2 * c, h};
    } else if (fy - fx > 0.01) {  // picture flatter: margins at top and bottom
      // (h - sh x w / sw) / 2
      int c = static_cast<int>((H * SW - SH * W) / (2 * SW));
      if (h - 2 * c < 1) c = 0;
      g.dest = {0, c, w, h - 2 * c};
    }
  } else if (scaleMode == KestraScaleFill) {
    if (fx - fy > 0.01) {  // crop top and bottom
      // trunc(sh - h x sw / w), halved
      int c = static_cast<int>((SH * W - H * SW) / W) / 2;
      if (sh - 2 * c < 1) c = 0;
      g.source = {0, c, sw, sh - 2 * c};
    } else if (fy - fx > 0.01) {  // crop left and right
      // (sw - w x sh / h) / 2
      int c = EvenDown(static_cast<int>((SW * H - W * SH) / (2 * H)), paired);
      if (sw - 2 * c < 1) c = 0;
      g.source = {c, 0, sw - 2 * c, sh};
    }
  }
  *out = g;
  return true;
}
