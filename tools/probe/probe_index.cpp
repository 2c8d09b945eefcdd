/*
 * Reads the 12-bit picture index from one frame. ReadPictureIndex picks the band's middle row with
 * the same row order as FrameToTopDownBgr, then ReadBandIndex samples the middle of each block in
 * that row.
 */
#include "tools/probe/probe_index.h"

namespace {

constexpr int kBlocks = 16;
constexpr int kBits = 12;
constexpr int kMinContrast = 64;

}  // namespace

int ReadPictureIndex(const uint8_t* data, size_t size, ProbeFormat format, int width, int height) {
  const int rows = height < 0 ? -height : height;
  if (!data || width < kBlocks || rows < 18) return -1;
  const size_t stride = ProbeRowBytes(format, width);
  if (size < stride * static_cast<size_t>(rows)) return -1;
  // The middle row of the band, from the top of the picture.
  const int top = rows / 18;
  const bool bottomUp = format != ProbeFormat::kYUY2 && height > 0;
  // With 1080 rows the band's middle is row 60, half of the ninth's 120; bottom-up RGB counts it
  // from the last stored row.
  const uint8_t* row = data + stride * static_cast<size_t>(bottomUp ? rows - 1 - top : top);
  switch (format) {
    case ProbeFormat::kRGB24: return ReadBandIndex(row, width, 3, 1);
    case ProbeFormat::kRGB32: return ReadBandIndex(row, width, 4, 1);
    case ProbeFormat::kYUY2: return ReadBandIndex(row, width, 2, 0);
  }
  return -1;
}

int ReadBandIndex(const uint8_t* row, int width, int step, int channel) {
  if (!row || width < kBlocks || step < 1 || channel < 0 || channel >= step) return -1;
  // Brightness at the middle of block b: green for RGB, luma for YUV.
  const auto level = [&](int b) {
    // With width 1280, block 0 is read at x 40 and block 15 at x 1240.
    const int x = (2 * b + 1) * width / (2 * kBlocks);
    return static_cast<int>(row[static_cast<size_t>(x) * step + channel]);
  };
  const int white = level(0), black = level(kBlocks - 1);
  if (white - black < kMinContrast) return -1;
  // The threshold lies halfway between the two reference levels. Bits shift in highest first, so
  // only blocks 1 and 12 bright gives 2049.
  const int threshold = (white + black) / 2;
  int index = 0;
  for (int b = 1; b <= kBits; ++b) index = index * 2 + (level(b) > threshold ? 1 : 0);
  return index;
}
