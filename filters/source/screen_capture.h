// Copies a rectangle of the screen, with the mouse cursor drawn in when it
// lies inside, into a 24-bit bottom-up picture (rows padded to four bytes).
#pragma once

#include <cstdint>
#include <vector>

// False when the rectangle is empty or the screen cannot be read.
bool CaptureScreenRegion(int left, int top, int width, int height, std::vector<uint8_t>* bottomUpRgb24);
