#include "filters/source/frame_scale.h"

#include "filters/source/frame_convert.h"
#include "filters/source/scale_geometry.h"

#include <libyuv.h>

#include <cstring>

namespace {

constexpr int kMaxSide = 8192;
constexpr size_t kSlack = 1024;

}  // namespace

void FrameScaler::Drop() {
  std::vector<uint8_t>().swap(buffer_);
  used_ = 0;
  last_ = Key();
}

uint8_t* FrameScaler::Prepare(int sw, int sh, int bits, int w, int h, int mode, size_t need) {
  const Key key{sw, sh, bits, w, h, mode};
  if (buffer_.size() < need) {
    buffer_.assign(need + kSlack, 0);
    Clear(bits);
  } else if (!(key == last_)) {
    Clear(bits);
  }
  last_ = key;
  used_ = need;
  return buffer_.data();
}

void FrameScaler::Clear(int bits) {
  if (bits == 16) {
    static const uint8_t kBlack[4] = {16, 128, 16, 128};
    for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = kBlack[i & 3];
  } else {
    std::memset(buffer_.data(), 0, buffer_.size());
  }
}

bool FrameScaler::Scale(const uint8_t* src, int sw, int sh, int bits, int w, int h, int mode) {
  if (!src || (bits != 16 && bits != 24 && bits != 32)) return false;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0 || sw > kMaxSide || sh > kMaxSide || w > kMaxSide || h > kMaxSide) {
    return false;
  }
  if (sw == w && sh == h) return false;
  const bool yuy2 = bits == 16;
  if (yuy2 && (sw & 1)) return false;  // pixel pairs must be whole

  const size_t srcRow = static_cast<size_t>(FrameRowBytes(bits, sw));
  const size_t dstRow = static_cast<size_t>(FrameRowBytes(bits, w));
  ScaleGeometry g;
  if (!ComputeScaleGeometry(sw, sh, w, h, mode, yuy2, &g)) return false;
  const int bpp = bits / 8;
  const uint8_t* s = src + static_cast<size_t>(g.source.y) * srcRow + static_cast<size_t>(g.source.x) * bpp;
  uint8_t* d = Prepare(sw, sh, bits, w, h, mode, dstRow * h) + static_cast<size_t>(g.dest.y) * dstRow +
               static_cast<size_t>(g.dest.x) * bpp;
  const int ss = static_cast<int>(srcRow), ds = static_cast<int>(dstRow);
  const auto filter = libyuv::kFilterBilinear;

  if (bits == 32) {
    return libyuv::ARGBScale(s, ss, g.source.width, g.source.height, d, ds, g.dest.width, g.dest.height, filter) == 0;
  }
  if (bits == 24) {
    // Through 32-bit pixels in buffers kept between frames: libyuv's own
    // 24-bit scaler allocates and converts whole frames on every call.
    const int srcArgb = g.source.width * 4, dstArgb = g.dest.width * 4;
    const size_t srcBytes = static_cast<size_t>(srcArgb) * g.source.height;
    planes_.resize(srcBytes + static_cast<size_t>(dstArgb) * g.dest.height);
    uint8_t* a = planes_.data();
    uint8_t* b = planes_.data() + srcBytes;
    return libyuv::RGB24ToARGB(s, ss, a, srcArgb, g.source.width, g.source.height) == 0 &&
           libyuv::ARGBScale(a, srcArgb, g.source.width, g.source.height, b, dstArgb, g.dest.width, g.dest.height,
                             filter) == 0 &&
           libyuv::ARGBToRGB24(b, dstArgb, d, ds, g.dest.width, g.dest.height) == 0;
  }
  // YUY2: unpack the source rectangle to 4:2:2 planes, scale them, pack back.
  const int srcCw = (g.source.width + 1) / 2;
  uint8_t* sy = Planes(g, &planes_);
  uint8_t* su = sy + static_cast<size_t>(g.source.width) * g.source.height;
  uint8_t* sv = su + static_cast<size_t>(srcCw) * g.source.height;
  if (libyuv::YUY2ToI422(s, ss, sy, g.source.width, su, srcCw, sv, srcCw, g.source.width, g.source.height) != 0) {
    return false;
  }
  return ScaleI422(sy, g.source.width, su, sv, srcCw, g, d, ds);
}

bool FrameScaler::ScaleNV12(const uint8_t* nv12, int sw, int sh, int w, int h, int mode) {
  if (!nv12 || sw <= 0 || sh <= 0 || (sw & 1) || (sh & 1) || w <= 0 || h <= 0 || sw > kMaxSide || sh > kMaxSide ||
      w > kMaxSide || h > kMaxSide) {
    return false;
  }
  if (sw == w && sh == h) return false;
  ScaleGeometry g;
  if (!ComputeScaleGeometry(sw, sh, w, h, mode, true, &g)) return false;
  const size_t dstRow = static_cast<size_t>(FrameRowBytes(kFormatYUY2, w));
  uint8_t* d = Prepare(sw, sh, 16, w, h, mode, dstRow * h) + static_cast<size_t>(g.dest.y) * dstRow +
               static_cast<size_t>(g.dest.x) * 2;

  // The same 4:2:2 planes that YUY2 made from this NV12 frame would give:
  // luma read in place, each chroma row split once per picture row.
  const int srcCw = g.source.width / 2;
  uint8_t* su = Planes(g, &planes_);
  uint8_t* sv = su + static_cast<size_t>(srcCw) * g.source.height;
  const uint8_t* uvPlane = nv12 + static_cast<size_t>(sw) * sh;
  for (int r = 0; r < g.source.height; ++r) {
    const uint8_t* uv = uvPlane + static_cast<size_t>((g.source.y + r) / 2) * sw + g.source.x;
    libyuv::SplitUVPlane(uv, sw, su + static_cast<size_t>(r) * srcCw, srcCw, sv + static_cast<size_t>(r) * srcCw,
                         srcCw, srcCw, 1);
  }
  const uint8_t* sy = nv12 + static_cast<size_t>(g.source.y) * sw + g.source.x;
  return ScaleI422(sy, sw, su, sv, srcCw, g, d, static_cast<int>(dstRow));
}

uint8_t* FrameScaler::Planes(const ScaleGeometry& g, std::vector<uint8_t>* planes) {
  // Source planes (luma, then two chroma at half width), then the scaled ones.
  const int srcCw = (g.source.width + 1) / 2, dstCw = (g.dest.width + 1) / 2;
  const size_t srcPlanes = static_cast<size_t>(g.source.width + 2 * srcCw) * g.source.height;
  const size_t dstPlanes = static_cast<size_t>(g.dest.width + 2 * dstCw) * g.dest.height;
  planes->resize(srcPlanes + dstPlanes);
  scaledPlanes_ = planes->data() + srcPlanes;
  return planes->data();
}

bool FrameScaler::ScaleI422(const uint8_t* sy, int syStride, const uint8_t* su, const uint8_t* sv, int sChromaStride,
                            const ScaleGeometry& g, uint8_t* d, int ds) {
  const int dstCw = (g.dest.width + 1) / 2;
  uint8_t* dy = scaledPlanes_;
  uint8_t* du = dy + static_cast<size_t>(g.dest.width) * g.dest.height;
  uint8_t* dv = du + static_cast<size_t>(dstCw) * g.dest.height;
  if (libyuv::I422Scale(sy, syStride, su, sChromaStride, sv, sChromaStride, g.source.width, g.source.height, dy,
                        g.dest.width, du, dstCw, dv, dstCw, g.dest.width, g.dest.height, libyuv::kFilterBilinear) != 0) {
    return false;
  }
  PackI422ToYUY2(dy, g.dest.width, du, dstCw, dv, dstCw, d, ds, g.dest.width, g.dest.height);
  return true;
}
