#include "client/app/frame/fit_to_video.h"

namespace {

// Start of a span of `size` centred on [low, high), moved back inside it.
LONG Place(LONG low, LONG high, LONG size) {
  LONG at = (low + high) / 2 - size / 2;
  if (at + size > high) at = high - size;
  if (at < low) at = low;
  return at;
}

}  // namespace

bool FitFrameToVideo(const RECT& work, int width, int height, int bandHeight, const OuterRectFn& outer, RECT* out) {
  const LONG workWidth = work.right - work.left;
  const LONG workHeight = work.bottom - work.top;
  if (workWidth < 1 || workHeight < 1) return false;
  if (width <= 0 || height <= 0) return false;
  if (width < 640) {
    height = static_cast<int>(640.0 / (static_cast<double>(width) / static_cast<double>(height)));
    width = 640;
  }
  RECT rc = outer(RECT{0, 0, width, bandHeight + height});
  while (rc.right - rc.left > workWidth || rc.bottom - rc.top > workHeight) {
    if (rc.bottom - rc.top <= bandHeight + 1) break;
    const int smallerWidth = static_cast<int>(static_cast<float>(width) * 0.75f);
    const int smallerHeight = static_cast<int>(static_cast<float>(height) * 0.75f);
    // The frame's borders alone may not fit: stop at the smallest picture
    // instead of shrinking nothing for ever.
    if (smallerWidth < 1 || smallerHeight < 1) break;
    width = smallerWidth;
    height = smallerHeight;
    rc = outer(RECT{0, 0, width, bandHeight + height});
  }
  const LONG outerWidth = rc.right - rc.left;
  const LONG outerHeight = rc.bottom - rc.top;
  const LONG x = Place(work.left, work.right, outerWidth);
  const LONG y = Place(work.top, work.bottom, outerHeight);
  *out = RECT{x, y, x + outerWidth, y + outerHeight};
  return true;
}
