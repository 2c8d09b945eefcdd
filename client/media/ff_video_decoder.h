// Software H.264 decoder: each decoded picture is scaled to the size given to
// OpenVideo and converted to 24-bit BGR, rows aligned to 4 bytes, top row first.
#pragma once

#include "client/media/ff_decoder.h"
#include "client/media/ff_picture.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FFVideoDecoder : public FFDecoder {
public:
  FFVideoDecoder() = default;
  ~FFVideoDecoder() override;

  const uint8_t* GetOutputBuffer() override;
  bool OpenVideo(int width, int height, int bitsPerPixel) override;
  bool OpenAudio(const WAVEFORMATEX*) override { return false; }
  int Decode(const uint8_t* data, int size) override;
  void Close() override;
  int WritePicture(uint8_t* dst, int capacity) override;

  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  int width_ = 0;
  int height_ = 0;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;   // scratch frame for receiving
  AVFrame* latest_ = nullptr;  // newest picture of the last Decode, until it is written
  AVPacket* packet_ = nullptr;
  FFPicture picture_;
  bool inBuffer_ = false;  // latest_ is in picture_'s buffer already
};
