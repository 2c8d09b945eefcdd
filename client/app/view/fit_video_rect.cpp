/*
 * Scales the picture by the smaller of the two size ratios so it fits both ways, then centres it
 * along the other axis.
 */
#include "client/app/view/fit_video_rect.h"

#include <algorithm>

void FitVideoRect(int w, int h, RECT& r) {
  const int W = r.right - r.left, H = r.bottom - r.top;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
  const float sx = static_cast<float>(W) / static_cast<float>(w);
  const float sy = static_cast<float>(H) / static_cast<float>(h);
  float s;
  int x = 0, y = 0;
  if (sx > sy) {  // the pane is wider than the picture: bars left and right
    s = sy;
    x = static_cast<int>((static_cast<float>(W) - static_cast<float>(w) * s) * 0.5f);
  } else {
    s = sx;
    y = static_cast<int>((static_cast<float>(H) - static_cast<float>(h) * s) * 0.5f);
  }
  r.left = x;
  r.top = y;
  // Sizes are rounded and capped at the pane size. For 1280x720 into 800x600: s is 0.625, y is
  // (600-450)/2 = 75, and r becomes (0,75)-(800,525).
  r.right = x + std::min(static_cast<int>(static_cast<float>(w) * s + 0.5f), W);
  r.bottom = y + std::min(static_cast<int>(static_cast<float>(h) * s + 0.5f), H);
}
