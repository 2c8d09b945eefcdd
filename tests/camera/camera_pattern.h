// The test picture the camera tests push through the renderer: four
// quadrants (top left red, top right green, bottom left blue, bottom right
// white), 24-bit blue-green-red, bottom-up rows padded to four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Bgr {
  uint8_t b, g, r;
};

constexpr Bgr kQuadrantColors[2][2] = {
    {{0, 0, 255}, {0, 255, 0}},      // top: red, green
    {{255, 0, 0}, {255, 255, 255}},  // bottom: blue, white
};

inline size_t QuadrantStride(int width) { return (static_cast<size_t>(width) * 3 + 3) / 4 * 4; }

inline std::vector<uint8_t> QuadrantPicture(int width, int height) {
  const size_t stride = QuadrantStride(width);
  std::vector<uint8_t> p(stride * height, 0);
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // bottom-up
    for (int x = 0; x < width; ++x) {
      const Bgr& c = kQuadrantColors[y * 2 / height][x * 2 / width];
      uint8_t* px = &p[stride * row + x * 3];
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
    }
  }
  return p;
}
