/*
 * Turns a camera frame in RGB24, RGB32 or YUY2 into a top-down buffer of three bytes a pixel, and
 * writes such a buffer as a 24-bit BMP file. FrameToTopDownBgr's output feeds EncodeBmp24 with the
 * same width and a positive height. ProbeRowBytes gives the source stride that the conversion and
 * the index reader both step by.
 */
#include "tools/probe/probe_image.h"

#include <algorithm>

#include "shared/byte_order.h"
#include "shared/pixel_format.h"

namespace {

// Clips first, then rounds to nearest, so 254.6 gives 255 and -3 gives 0.
uint8_t Clamp(double v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

}  // namespace

size_t ProbeRowBytes(ProbeFormat format, int width) {
  // Anything but the two RGB formats counts as 16 bits a pixel, which is the YUY2 case.
  const int bits = format == ProbeFormat::kRGB24 ? 24 : format == ProbeFormat::kRGB32 ? 32 : 16;
  return static_cast<size_t>(BitmapRowBytes(bits, width));
}

bool FrameToTopDownBgr(const uint8_t* data, size_t size, ProbeFormat format, int width, int height,
                       std::vector<uint8_t>* out) {
  const int rows = height < 0 ? -height : height;
  if (!data || width <= 0 || rows <= 0) return false;
  const size_t stride = ProbeRowBytes(format, width);
  // The whole frame must be present, stride times rows bytes, before any row is read.
  if (size < stride * rows) return false;
  // Only RGB with a positive height is stored bottom-up: with 480 rows, output row 0 reads source
  // row 479.
  const bool bottomUp = format != ProbeFormat::kYUY2 && height > 0;
  out->assign(static_cast<size_t>(width) * 3 * rows, 0);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* src = data + stride * (bottomUp ? rows - 1 - y : y);
    uint8_t* dst = out->data() + static_cast<size_t>(width) * 3 * y;
    for (int x = 0; x < width; ++x) {
      switch (format) {
        case ProbeFormat::kRGB24:
          std::copy(src + x * 3, src + x * 3 + 3, dst + x * 3);
          break;
        case ProbeFormat::kRGB32:
          std::copy(src + x * 4, src + x * 4 + 3, dst + x * 3);
          break;
        case ProbeFormat::kYUY2: {
          // Two pixels share one four-byte group Y0 U Y1 V. Pixel 5 reads bytes 8 to 11 and takes
          // its luma from pair[2], sharing U and V with pixel 4.
          const uint8_t* pair = src + (x / 2) * 4;
          const double yv = 1.164 * ((x % 2 ? pair[2] : pair[0]) - 16);
          const double u = pair[1] - 128;
          const double v = pair[3] - 128;
          dst[x * 3 + 0] = Clamp(yv + 2.018 * u);
          dst[x * 3 + 1] = Clamp(yv - 0.813 * v - 0.391 * u);
          dst[x * 3 + 2] = Clamp(yv + 1.596 * v);
          break;
        }
      }
    }
  }
  return true;
}

std::vector<uint8_t> EncodeBmp24(const std::vector<uint8_t>& topDownBgr, int width, int height) {
  const size_t stride = static_cast<size_t>(BitmapRowBytes(24, width));
  const size_t pixels = stride * height;
  // 54 bytes of headers (a 14-byte file header and a 40-byte info header) come before the pixel
  // rows, and the zero fill leaves row padding at zero.
  std::vector<uint8_t> b(54 + pixels, 0);
  b[0] = 'B';
  b[1] = 'M';
  StoreLe32(&b[2], static_cast<uint32_t>(b.size()));
  StoreLe32(&b[10], 54);
  StoreLe32(&b[14], 40);
  StoreLe32(&b[18], static_cast<uint32_t>(width));
  StoreLe32(&b[22], static_cast<uint32_t>(height));  // positive: bottom-up rows
  StoreLe16(&b[26], 1);
  StoreLe16(&b[28], 24);
  StoreLe32(&b[34], static_cast<uint32_t>(pixels));
  for (int y = 0; y < height; ++y) {
    // File row y holds top-down row height-1-y, so the first row written is the bottom of the
    // picture.
    const uint8_t* src = topDownBgr.data() + static_cast<size_t>(width) * 3 * (height - 1 - y);
    std::copy(src, src + static_cast<size_t>(width) * 3, b.begin() + 54 + stride * y);
  }
  return b;
}
