#include "client/media/ff_picture.h"

#include <libyuv.h>

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {
// Slack after the picture: scaler SIMD code may store a few bytes past the
// last row.
constexpr int kBufferSlack = 64;

// Row alignment of the DirectShow picture layouts: RGB rows are padded to
// four bytes; NV12 rows are exactly `width` bytes (the luma plane, then the
// interleaved chroma plane), whatever the width.
int RowAlignment(AVPixelFormat format) { return format == AV_PIX_FMT_NV12 ? 1 : 4; }
}  // namespace

bool FFPicture::Open(int width, int height, AVPixelFormat format) {
  Close();
  if (width <= 0 || height <= 0 || av_image_check_size(width, height, 0, nullptr) < 0) return false;
  const int size = av_image_get_buffer_size(format, width, height, RowAlignment(format));
  if (size <= 0 || size > INT32_MAX - kBufferSlack) return false;
  uint8_t* planes[4];
  int lines[4];
  buffer_ = static_cast<uint8_t*>(av_mallocz(size + kBufferSlack));
  if (!buffer_) return false;
  if (av_image_fill_arrays(planes, lines, buffer_, format, width, height, RowAlignment(format)) < 0) {
    Close();
    return false;
  }
  width_ = width;
  height_ = height;
  format_ = format;
  size_ = size;
  return true;
}

void FFPicture::Close() {
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  av_freep(&buffer_);
  width_ = height_ = size_ = 0;
  format_ = AV_PIX_FMT_NONE;
}

int FFPicture::Fill(const AVFrame* frame, bool copyWhenSame) {
  return Write(frame, copyWhenSame, buffer_, size_ + kBufferSlack);
}

int FFPicture::Write(const AVFrame* frame, bool copyWhenSame, uint8_t* dst, int capacity) {
  if (!buffer_ || !dst || capacity < size_ || !frame || frame->width <= 0 || frame->height <= 0) return 0;
  uint8_t* planes[4];
  int lines[4];
  if (av_image_fill_arrays(planes, lines, dst, format_, width_, height_, RowAlignment(format_)) < 0) return 0;
  const auto source = static_cast<AVPixelFormat>(frame->format);
  const bool sameSize = frame->width == width_ && frame->height == height_;
  if (copyWhenSame && sameSize && source == format_) {
    const int n = av_image_copy_to_buffer(dst, size_, frame->data, frame->linesize, source, width_, height_,
                                          RowAlignment(format_));
    return n < 0 ? 0 : size_;
  }
  // 4:2:0 pictures of the output size, in one pass.
  const uint8_t* const* in = frame->data;
  const int* inLines = frame->linesize;
  if (sameSize && format_ == AV_PIX_FMT_BGR24 && (source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P)) {
    const auto convert = source == AV_PIX_FMT_YUV420P ? libyuv::I420ToRGB24 : libyuv::J420ToRGB24;
    return convert(in[0], inLines[0], in[1], inLines[1], in[2], inLines[2], planes[0], lines[0], width_, height_) == 0
               ? size_
               : 0;
  }
  if (sameSize && format_ == AV_PIX_FMT_NV12 && source == AV_PIX_FMT_YUV420P) {
    return libyuv::I420ToNV12(in[0], inLines[0], in[1], inLines[1], in[2], inLines[2], planes[0], lines[0], planes[1],
                              lines[1], width_, height_) == 0
               ? size_
               : 0;
  }
  // The scaler may store a few bytes past the last row: into the picture's
  // own buffer, which has room for them, then copied.
  if (capacity < size_ + kBufferSlack) {
    if (Write(frame, copyWhenSame, buffer_, size_ + kBufferSlack) == 0) return 0;
    memcpy(dst, buffer_, static_cast<size_t>(size_));
    return size_;
  }
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, source, width_, height_, format_,
                                 SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return 0;
  const int rows = sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes, lines);
  return rows > 0 ? size_ : 0;
}
