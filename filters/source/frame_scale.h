// Resizes frames to the camera's output size in its scale mode (fit, fill or
// stretch; see scale_geometry.h), bilinear, for RGB24, RGB32 and YUY2 frames.
// The result lives in the scaler's own buffer, which keeps the black margins
// of fit mode: it is cleared (0 for RGB, Y 16 / U 128 / V 128 for YUY2)
// whenever the source size, format, output size or mode changes.
//
//   FrameScaler scaler;
//   if (scaler.Scale(frame, 1280, 720, 24, 640, 480, KestraScaleFit)) use(scaler.data());
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/source/scale_geometry.h"

class FrameScaler {
public:
  // `src` holds `rows` rows of `width` pixels of `bits` (16, 24 or 32), packed
  // as the format's rows, in memory order; the output keeps that order.
  // False (buffer unchanged) when the sizes are equal, out of range, or the
  // resize fails.
  bool Scale(const uint8_t* src, int width, int rows, int bits, int outWidth, int outRows, int scaleMode);

  // An NV12 frame (even sizes) resized into YUY2: the same result as
  // converting it to YUY2 first and scaling that, without the full-size
  // intermediate frame.
  bool ScaleNV12(const uint8_t* nv12, int width, int rows, int outWidth, int outRows, int scaleMode);

  const uint8_t* data() const { return buffer_.data(); }
  size_t size() const { return used_; }

  // Frees the buffer; the next frame starts with fresh margins.
  void Drop();

private:
  uint8_t* Prepare(int width, int rows, int bits, int outWidth, int outRows, int mode, size_t need);
  void Clear(int bits);
  uint8_t* Planes(const ScaleGeometry& g, std::vector<uint8_t>* planes);
  bool ScaleI422(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int chromaStride,
                 const ScaleGeometry& g, uint8_t* dst, int dstStride);

  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  struct Key {
    int width = 0, rows = 0, bits = 0, outWidth = 0, outRows = 0, mode = -1;
    bool operator==(const Key& o) const {
      return width == o.width && rows == o.rows && bits == o.bits && outWidth == o.outWidth &&
             outRows == o.outRows && mode == o.mode;
    }
  } last_;
  uint8_t* scaledPlanes_ = nullptr;
  std::vector<uint8_t> planes_;  // working pixels: 4:2:2 planes for YUY2, 32-bit pixels for RGB24
};
