#include "client/media/ff_picture.h"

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
  buffer_ = static_cast<uint8_t*>(av_mallocz(size + kBufferSlack));
  if (!buffer_) return false;
  if (av_image_fill_arrays(planes_, lineSizes_, buffer_, format, width, height, RowAlignment(format)) < 0) {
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
  for (int i = 0; i < 4; ++i) {
    planes_[i] = nullptr;
    lineSizes_[i] = 0;
  }
  width_ = height_ = size_ = 0;
  format_ = AV_PIX_FMT_NONE;
}

int FFPicture::Fill(const AVFrame* frame, bool copyWhenSame) {
  if (!buffer_ || !frame || frame->width <= 0 || frame->height <= 0) return 0;
  const auto source = static_cast<AVPixelFormat>(frame->format);
  if (copyWhenSame && source == format_ && frame->width == width_ && frame->height == height_) {
    const int n = av_image_copy_to_buffer(buffer_, size_, frame->data, frame->linesize, source, width_, height_,
                                          RowAlignment(format_));
    return n < 0 ? 0 : size_;
  }
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, source, width_, height_, format_,
                                 SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return 0;
  const int rows = sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes_, lineSizes_);
  return rows > 0 ? size_ : 0;
}
