#include "filters/source/frame_scale.h"

#include <cstring>

#include "shared/pixel_format.h"

namespace {

constexpr int kMaxSide = 8192;
constexpr size_t kSlack = 1024;
// Room after a split row: whole SIMD windows may be read there.
constexpr size_t kSplitSlack = 32;

bool SizesOk(int sw, int sh, int w, int h) {
  return sw > 0 && sh > 0 && w > 0 && h > 0 && sw <= kMaxSide && sh <= kMaxSide && w <= kMaxSide && h <= kMaxSide;
}

// Black from byte `from` to byte `to` of a row: 0 for RGB; Y 16, U 128,
// Y 16, V 128 for YUY2 (by the byte's place in its pixel pair).
void FillBlack(uint8_t* row, size_t from, size_t to, bool yuy2) {
  if (from >= to) return;
  if (!yuy2) {
    std::memset(row + from, 0, to - from);
    return;
  }
  static const uint8_t kBlack[4] = {16, 128, 16, 128};
  for (size_t i = from; i < to; ++i) row[i] = kBlack[i & 3];
}

}  // namespace

const FrameScaler::SplitRow& FrameScaler::Split(const uint8_t* yuy2, int index, int keep, int width) {
  for (const SplitRow& r : split_) {
    if (r.index == index) return r;
  }
  SplitRow& r = split_[0].index == keep ? split_[1] : split_[0];
  SplitYuy2Row(yuy2, r.luma.data(), r.chroma.data(), width);
  r.index = index;
  return r;
}

struct FrameScaler::Source {
  int bits;  // 12 (NV12), 16, 24 or 32
  const uint8_t* data;
  int width, rows;
  size_t rowBytes;  // one packed row; NV12: one luma row
};

void FrameScaler::Drop() {
  std::vector<uint8_t>().swap(buffer_);
  std::vector<uint8_t>().swap(spill_);
  for (SplitRow& r : split_) r = SplitRow();
  used_ = 0;
  pixels_ = ColumnFilter();
  chroma_ = ColumnFilter();
}

RowTarget FrameScaler::OwnBuffer(int bits, int w, int h) {
  const size_t row = static_cast<size_t>(FrameRowBytes(bits, w));
  const size_t need = row * static_cast<size_t>(h);
  if (buffer_.size() < need) buffer_.assign(need + kSlack, 0);
  used_ = need;
  return RowTarget{buffer_.data(), static_cast<ptrdiff_t>(row), buffer_.data() + buffer_.size()};
}

bool FrameScaler::Scale(const uint8_t* src, int sw, int sh, int bits, int w, int h, int mode) {
  // Checked before the buffer is touched: a refused frame leaves it as it was.
  if (!src || (bits != 16 && bits != 24 && bits != 32) || !SizesOk(sw, sh, w, h) || (sw == w && sh == h) ||
      (bits == 16 && (sw & 1))) {
    return false;
  }
  return ScaleInto(src, sw, sh, bits, w, h, mode, OwnBuffer(bits, w, h));
}

bool FrameScaler::ScaleNV12(const uint8_t* nv12, int sw, int sh, int w, int h, int mode) {
  if (!nv12 || !SizesOk(sw, sh, w, h) || (sw & 1) || (sh & 1) || (sw == w && sh == h)) return false;
  return ScaleNV12Into(nv12, sw, sh, w, h, mode, OwnBuffer(kFormatYUY2, w, h));
}

bool FrameScaler::ScaleInto(const uint8_t* src, int sw, int sh, int bits, int w, int h, int mode, RowTarget dst) {
  if (!src || !dst.top || !dst.end || (bits != 16 && bits != 24 && bits != 32) || !SizesOk(sw, sh, w, h) ||
      (sw == w && sh == h) || (bits == 16 && (sw & 1))) {
    return false;
  }
  return Run(Source{bits, src, sw, sh, static_cast<size_t>(FrameRowBytes(bits, sw))}, w, h, mode, dst);
}

bool FrameScaler::ScaleNV12Into(const uint8_t* nv12, int sw, int sh, int w, int h, int mode, RowTarget dst) {
  if (!nv12 || !dst.top || !dst.end || !SizesOk(sw, sh, w, h) || (sw & 1) || (sh & 1) || (sw == w && sh == h)) {
    return false;
  }
  return Run(Source{kFormatNV12, nv12, sw, sh, static_cast<size_t>(sw)}, w, h, mode, dst);
}

bool FrameScaler::Run(const Source& s, int w, int h, int mode, RowTarget dst) {
  const bool yuv = s.bits == kFormatNV12 || s.bits == kFormatYUY2;
  ScaleGeometry g;
  if (!ComputeScaleGeometry(s.width, s.rows, w, h, mode, yuv, &g)) return false;
  const int outBits = yuv ? static_cast<int>(kFormatYUY2) : s.bits;
  const int e = outBits / 8;  // bytes per output pixel (YUY2: two per pixel)
  const size_t outRow = static_cast<size_t>(FrameRowBytes(outBits, w));
  const int sx = g.source.x, sy = g.source.y, sw = g.source.width, sh = g.source.height;
  const int dx = g.dest.x, dy = g.dest.y, dw = g.dest.width, dh = g.dest.height;
  const size_t left = static_cast<size_t>(sx) * (s.bits == kFormatNV12 ? 1 : e);  // bytes into a source row
  const size_t readable = s.rowBytes - left;  // bytes from there to the end of the row

  // Horizontal filters, rebuilt when the geometry changes. Luma and chroma
  // pairs for YUV (the chroma of an odd last pixel is its pair's); the
  // pixels' bytes for RGB.
  const auto build = [](ColumnFilter* f, int in, int out, int channels, size_t readable, int stride, int chStride) {
    return f->Matches(in, out, channels, readable, stride, chStride) ||
           f->Build(in, out, channels, readable, stride, chStride);
  };
  if (s.bits == kFormatNV12) {
    if (!build(&pixels_, sw, dw, 1, readable, 1, 1) || !build(&chroma_, sw / 2, (dw + 1) / 2, 2, readable, 2, 1)) {
      return false;
    }
  } else if (s.bits == kFormatYUY2) {
    // From split rows (each source row split once, in the cache).
    const size_t splitBytes = static_cast<size_t>(sw) + kSplitSlack;
    if (!build(&pixels_, sw, dw, 1, splitBytes, 1, 1) || !build(&chroma_, sw / 2, (dw + 1) / 2, 2, splitBytes, 2, 1)) {
      return false;
    }
    for (SplitRow& r : split_) {
      r.index = -1;
      if (r.luma.size() < splitBytes) r.luma.resize(splitBytes);
      if (r.chroma.size() < splitBytes) r.chroma.resize(splitBytes);
    }
  } else if (!build(&pixels_, sw, dw, e, readable, e, 1)) {
    return false;
  }
  const size_t written = yuv ? static_cast<size_t>(Yuy2WrittenBytes(dw)) : static_cast<size_t>(pixels_.WrittenBytes());
  if (spill_.size() < written) spill_.resize(written);

  // Vertical positions: the centre rule in 16.16, an 8-bit fraction. Rows go
  // out in address order, so that a row's written slack only ever lands
  // where later rows and the margins are still to be written.
  const int64_t step = (static_cast<int64_t>(sh) << 16) / dh;
  const int64_t start = step / 2 - 32768;
  const uint8_t* chromaPlane = s.data + static_cast<size_t>(s.width) * s.rows;
  for (int n = 0; n < dh; ++n) {
    const int j = dst.step > 0 ? n : dh - 1 - n;
    int64_t pos = start + step * j;
    if (pos < 0) pos = 0;
    int r0 = static_cast<int>(pos >> 16);
    int f = static_cast<int>((pos >> 8) & 255);
    if (r0 >= sh - 1) {
      r0 = sh - 1;
      f = 0;
    }
    const int r1 = f ? r0 + 1 : r0;
    uint8_t* row = dst.top + static_cast<ptrdiff_t>(dy + j) * dst.step;
    uint8_t* out = row + static_cast<size_t>(dx) * e;
    uint8_t* target = out + written <= dst.end ? out : spill_.data();
    const uint8_t* above = s.data + static_cast<size_t>(sy + r0) * s.rowBytes + left;
    const uint8_t* below = s.data + static_cast<size_t>(sy + r1) * s.rowBytes + left;
    if (s.bits == kFormatNV12) {
      // Each chroma row serves two picture rows, as in the YUY2 frame made
      // from this one.
      const uint8_t* c0 = chromaPlane + static_cast<size_t>((sy + r0) / 2) * s.width + left;
      const uint8_t* c1 = chromaPlane + static_cast<size_t>((sy + r1) / 2) * s.width + left;
      FilterYuy2Row(pixels_, chroma_, above, below, c0, c1, f, target, dw);
    } else if (s.bits == kFormatYUY2) {
      const SplitRow& a = Split(above, sy + r0, sy + r1, sw);
      const SplitRow& b = Split(below, sy + r1, sy + r0, sw);
      FilterYuy2Row(pixels_, chroma_, a.luma.data(), b.luma.data(), a.chroma.data(), b.chroma.data(), f, target, dw);
    } else {
      pixels_.Run(above, below, f, target);
    }
    if (target != out) std::memcpy(out, target, static_cast<size_t>(dw) * e);
    FillBlack(row, 0, static_cast<size_t>(dx) * e, yuv);
    FillBlack(row, static_cast<size_t>(dx + dw) * e, outRow, yuv);
  }
  // Margin rows above and below the picture.
  for (int j = 0; j < h; ++j) {
    if (j >= dy && j < dy + dh) continue;
    FillBlack(dst.top + static_cast<ptrdiff_t>(j) * dst.step, 0, outRow, yuv);
  }
  return true;
}
