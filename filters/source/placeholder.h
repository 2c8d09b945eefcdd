// The picture a camera shows while the client sends nothing: 320 x 180 RGB24
// (bottom-up, rows of 960 bytes), grey 64 with noise of +-25 per pixel.
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPlaceholderWidth = 320;
constexpr int kPlaceholderHeight = 180;
constexpr size_t kPlaceholderRowBytes = kPlaceholderWidth * 3;
constexpr size_t kPlaceholderBytes = kPlaceholderRowBytes * kPlaceholderHeight;

// Draws the picture into `dst` (kPlaceholderBytes). `random` gives integers
// 0..32767 (the C run time's rand() in the filter).
void DrawPlaceholder(uint8_t* dst, int (*random)());
