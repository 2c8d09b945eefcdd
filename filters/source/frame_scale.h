// Resizes frames to the camera's output size in its scale mode (fit, fill or
// stretch; see scale_geometry.h), bilinear, for RGB24, RGB32 and YUY2 frames,
// and for NV12 frames into YUY2. One pass per output row: the two source
// rows around it filtered across and mixed (scale_kernels.h), YUY2 packed as
// it is written; a YUY2 source row is first split into its luma and chroma,
// once. The margins that fit mode leaves are written black (0 for RGB,
// Y 16 / U 128 / V 128 for YUY2) with every frame.
//
// The result goes into the scaler's own buffer (Scale, ScaleNV12), or
// straight into the caller's rows (ScaleInto, ScaleNV12Into): row i of the
// result, in the source's memory order, at `top + i x step`.
//
//   FrameScaler scaler;
//   if (scaler.Scale(frame, 1280, 720, 24, 640, 480, KestraScaleFit)) use(scaler.data());
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/source/frame_convert.h"
#include "filters/source/scale_geometry.h"
#include "filters/source/scale_kernels.h"

class FrameScaler {
public:
  // `src` holds `rows` rows of `width` pixels of `bits` (16, 24 or 32), packed
  // as the format's rows, in memory order; the output keeps that order.
  // False (buffer unchanged) when the sizes are equal, out of range, or a
  // YUY2 width is odd.
  bool Scale(const uint8_t* src, int width, int rows, int bits, int outWidth, int outRows, int scaleMode);

  // An NV12 frame (even sizes) resized into YUY2: the same bytes as
  // converting it to YUY2 first and scaling that, without the full-size
  // intermediate frame.
  bool ScaleNV12(const uint8_t* nv12, int width, int rows, int outWidth, int outRows, int scaleMode);

  // The same two, straight into `dst`, whose rows hold the format's packed
  // rows (FrameRowBytes of the output bits and width) at least; nothing is
  // written at or past dst.end.
  bool ScaleInto(const uint8_t* src, int width, int rows, int bits, int outWidth, int outRows, int scaleMode,
                 RowTarget dst);
  bool ScaleNV12Into(const uint8_t* nv12, int width, int rows, int outWidth, int outRows, int scaleMode,
                     RowTarget dst);

  const uint8_t* data() const { return buffer_.data(); }
  size_t size() const { return used_; }

  // Frees the buffers.
  void Drop();

private:
  struct Source;
  bool Run(const Source& s, int outWidth, int outRows, int scaleMode, RowTarget dst);
  RowTarget OwnBuffer(int bits, int outWidth, int outRows);
  // A YUY2 source row split into luma and chroma rows, kept for the next
  // output row (which mostly needs it again).
  struct SplitRow {
    int index = -1;
    std::vector<uint8_t> luma, chroma;
  };
  const SplitRow& Split(const uint8_t* yuy2, int index, int keep, int width);

  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  ColumnFilter pixels_;         // RGB pixels, or luma
  ColumnFilter chroma_;         // U V pairs
  std::vector<uint8_t> spill_;  // a row whose written slack would pass the end
  SplitRow split_[2];

};
