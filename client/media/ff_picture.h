// The output picture of the video decoders (internal to client/media): the
// configured size and pixel format in the DirectShow picture layout (rows top
// to bottom; RGB rows padded to 4 bytes, NV12 rows exactly the width),
// written from decoded frames into the picture's own buffer or straight into
// the caller's (a media sample).
// Frames of the picture's size in 4:2:0 are converted by libyuv (BT.601, the
// range the pixel format says); any other frame goes through libswscale,
// whose scaler is looked up per frame with sws_getCachedContext, so a change
// of picture size or format mid-stream gets a scaler of its own instead of
// one built for the old size.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

class FFPicture {
public:
  FFPicture() = default;
  ~FFPicture() { Close(); }
  FFPicture(const FFPicture&) = delete;
  FFPicture& operator=(const FFPicture&) = delete;

  // Allocates the buffer for width x height in format. False on a bad size or
  // out of memory.
  bool Open(int width, int height, AVPixelFormat format);
  void Close();

  // Fills the buffer from frame: a frame of the buffer's own size and format
  // is copied when copyWhenSame is set, every other frame is scaled and
  // converted. Answers the output size, or 0 on failure.
  int Fill(const AVFrame* frame, bool copyWhenSame);
  // The same into `dst` (`capacity` bytes; nothing written when it is below
  // Size()).
  int Write(const AVFrame* frame, bool copyWhenSame, uint8_t* dst, int capacity);

  const uint8_t* Buffer() const { return buffer_; }
  int Size() const { return size_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  AVPixelFormat Format() const { return format_; }

private:
  int width_ = 0;
  int height_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  uint8_t* buffer_ = nullptr;
  int size_ = 0;
  SwsContext* scaler_ = nullptr;
};
