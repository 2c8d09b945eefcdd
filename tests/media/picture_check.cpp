/*
 * Samples a decoded top-down BGR24 picture of eight colour bars on a grid and returns a
 * description of the first sampled pixel whose worst channel strays beyond the tolerance, or an
 * empty string when every sample passes. CheckBars walks every fourth row and the middle of each
 * bar, and PixelError does each comparison.
 */
#include "tests/media/picture_check.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int PixelError(const uint8_t* bgr, int stride, int x, int y, Rgb e) {
  // Rows start stride bytes apart and each pixel is three bytes in blue, green, red order, so p[2]
  // is red and p[0] is blue.
  const uint8_t* p = bgr + static_cast<size_t>(y) * stride + x * 3;
  return std::max({abs(p[2] - e.r), abs(p[1] - e.g), abs(p[0] - e.b)});
}

std::string CheckBars(const uint8_t* bgr, int width, int height, int stride, int whiteTop, int whiteBottom,
                      int tolerance) {
  const int barWidth = width / 8;
  // Rows a few pixels away from the band edges, where chroma is not shared.
  for (int y = 0; y < height; y += 4) {
    const bool white = y >= whiteTop && y < whiteBottom;
    // Rows within four of either white band edge are skipped: with whiteTop 100, rows 96 to 103 go
    // unchecked, since y steps by 4 and 96 and 100 fall in that range.
    const bool nearEdge = (y >= whiteTop - 4 && y < whiteTop + 4) || (y >= whiteBottom - 4 && y < whiteBottom + 4);
    if (nearEdge) continue;
    for (int i = 0; i < 8; ++i) {
      const int x = i * barWidth + barWidth / 2;
      const Rgb expected = white ? Rgb{255, 255, 255} : kBars[i];
      const int error = PixelError(bgr, stride, x, y, expected);
      if (error > tolerance) {
        const uint8_t* p = bgr + static_cast<size_t>(y) * stride + x * 3;
        std::ostringstream s;
        s << "pixel (" << x << "," << y << ") is rgb(" << int(p[2]) << "," << int(p[1]) << "," << int(p[0])
          << "), expected rgb(" << expected.r << "," << expected.g << "," << expected.b << ")";
        return s.str();
      }
    }
  }
  return "";
}
