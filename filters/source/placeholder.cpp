/*
 * Fills the buffer with grey 64, then gives each pixel one grey value, 64 offset by at most 25
 * either way, clamped to 0..255.
 */
#include "filters/source/placeholder.h"

#include <cstring>

void DrawPlaceholder(uint8_t* dst, int (*random)()) {
  std::memset(dst, 64, kPlaceholderBytes);
  for (size_t i = 0; i < kPlaceholderBytes; i += 3) {
    const float r = static_cast<float>(random() & 0x7fff);
    int v = 64 + static_cast<int>((r / 32767.0f - 0.5f) * 50.0f);
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    dst[i] = dst[i + 1] = dst[i + 2] = static_cast<uint8_t>(v);
  }
}
