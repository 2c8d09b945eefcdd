// Row kernels of the camera's scaler and converter, each one pass:
//
//   ColumnFilter   one output row of a bilinear resize, from the two source
//                  rows around it: both filtered across (elements of 1 to 4
//                  bytes: luma, interleaved chroma pairs, RGB24 or RGB32
//                  pixels; each byte with the same byte of its neighbour),
//                  then mixed by the vertical fraction
//   FilterYuy2Row  the same for YUY2 output: a luma filter and a chroma
//                  filter run together, their bytes interleaved as they are
//                  stored
//   Rgb24ToRgb32Row  pixels widened to 32 bits, the fourth byte 0
//
// The SIMD paths (SSSE3, AVX2, chosen at run time) give exactly the bytes of
// the plain C path; libyuv's CPU flags decide, so libyuv::MaskCpuFlags(1)
// forces the C path everywhere (the tests compare both).
//
//   ColumnFilter f;
//   f.Build(1920, 1280, 1, 1920);                 // luma 1920 -> 1280
//   std::vector<uint8_t> out(f.WrittenBytes());
//   f.Run(rowAbove, rowBelow, 64, out.data());    // a quarter of the way down
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sample positions follow the centre rule: output element j samples input
// position (j + 0.5) x in / out - 0.5, clamped to the row, never mixing in
// an element outside it. Across: a 7-bit fraction h, each row filtered to
// s = a (128 - h) + b h, biased by -128 x 128 (exact in 16 bits). Down: an
// 8-bit fraction v, s = sA + ((sB - sA) x 128 v + 16384) >> 15, and the
// byte is (s + 128 x 128 + 64) >> 7. A constant picture stays constant.
class ColumnFilter {
public:
  // `inCount` input elements of `channels` bytes to `outCount` output
  // elements (packed: channels bytes each). In the source an element starts
  // `elementStride` bytes after the previous one (0: `channels`) and its
  // channels lie `channelStride` bytes apart, so a filter can read parts of
  // interleaved rows: the luma of a YUY2 row is 1 channel with stride 2, its
  // chroma (from byte 1) 2 channels 2 apart with stride 4. `readable`: bytes
  // that may be read from the start of any row given to Run (at least up to
  // the last element's last byte; more lets the SIMD path read whole 16-byte
  // windows near the end of the row). False for sizes out of range.
  bool Build(int inCount, int outCount, int channels, size_t readable, int elementStride = 0, int channelStride = 1);

  // One output row from the source rows `above` and `below` (the same row,
  // or any, when `fraction` is 0), `fraction` 0..255 of the way down.
  // Writes OutBytes() bytes and may write up to WrittenBytes().
  void Run(const uint8_t* above, const uint8_t* below, int fraction, uint8_t* out) const;

  int OutBytes() const { return outBytes_; }
  int WrittenBytes() const { return static_cast<int>(groups_) * kGroup; }
  bool Matches(int inCount, int outCount, int channels, size_t readable, int elementStride = 0,
               int channelStride = 1) const {
    return inCount == inCount_ && outCount == outCount_ && channels == channels_ && readable == readable_ &&
           (elementStride ? elementStride : channels) == elementStride_ && channelStride == channelStride_;
  }

private:
  friend void FilterYuy2Row(const ColumnFilter&, const ColumnFilter&, const uint8_t*, const uint8_t*,
                            const uint8_t*, const uint8_t*, int, uint8_t*, int);
  static constexpr int kGroup = 8;  // output bytes per source window

  // Sixteen output bytes: two groups of eight, each read from a window of 16
  // (or 32) source bytes at its base. Byte pair k of the shuffled window is
  // (a, b) of output byte k; the weights are (128 - h, h).
  struct Pair {
    int32_t base[2];
    uint8_t pad[8];
    uint8_t shuffleLow[32];   // window bytes 0..15 (0x80: not from this half)
    uint8_t shuffleHigh[32];  // window bytes 16..31
    uint8_t weights[32];
  };
  enum class Path { Scalar, Window16, Window32 };

  // Output byte k (the C path).
  uint8_t ByteAt(const uint8_t* above, const uint8_t* below, int fraction, int k) const;
  bool Simd() const;

  int inCount_ = 0, outCount_ = 0, channels_ = 0, elementStride_ = 0, channelStride_ = 1;
  size_t readable_ = 0;
  int outBytes_ = 0;
  size_t groups_ = 0;
  Path path_ = Path::Scalar;
  std::vector<int32_t> first_, second_;  // per output byte: offsets of a and b
  std::vector<uint8_t> fraction_;        // per output byte: h
  std::vector<Pair> pairs_;
};

// One YUY2 row of `width` pixels: luma byte i from `luma` over the luma rows,
// chroma byte i (U V U V ...) from `chroma` over the chroma rows, so an odd
// last pixel gets its Y and the U of its pair. Writes width x 2 bytes and
// may write up to Yuy2WrittenBytes(width).
void FilterYuy2Row(const ColumnFilter& luma, const ColumnFilter& chroma, const uint8_t* lumaAbove,
                   const uint8_t* lumaBelow, const uint8_t* chromaAbove, const uint8_t* chromaBelow, int fraction,
                   uint8_t* yuy2, int width);
inline int Yuy2WrittenBytes(int width) { return (width + 15) / 16 * 32; }

// A YUY2 row of `width` pixels split into its luma bytes and its chroma
// bytes (U V U V ...), `width` bytes each.
void SplitYuy2Row(const uint8_t* yuy2, uint8_t* luma, uint8_t* chroma, int width);

// `width` RGB24 pixels to RGB32: blue, green, red, then 0.
void Rgb24ToRgb32Row(const uint8_t* rgb24, uint8_t* rgb32, int width);
