// Checks of decoded test pictures (colour bars of tests/data/media-*.flv).
#pragma once

#include <cstdint>
#include <string>

struct Rgb {
  int r, g, b;
};

// The eight 100% bars from left to right.
extern const Rgb kBars[8];

// Largest difference of any channel between the BGR24 pixel at (x, y) of a
// top-down picture with the given stride and the expected colour.
int PixelError(const uint8_t* bgr, int stride, int x, int y, Rgb expected);

// Checks a width x height BGR24 top-down picture of the bars clips: rows
// [whiteTop, whiteBottom) white across, the middle of every bar elsewhere in
// its colour, each within tolerance. Answers "" or a description of the
// first mismatch.
std::string CheckBars(const uint8_t* bgr, int width, int height, int stride, int whiteTop, int whiteBottom,
                      int tolerance);
