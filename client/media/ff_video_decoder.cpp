/*
 * Wraps a software H.264 decoder whose output picture is converted lazily. OpenVideo builds the
 * codec context, two frames, a packet and a BGR24 FFPicture of the requested size. Decode hands
 * each buffer to DecodeKeepingNewest with frame_ as scratch and latest_ as the kept picture.
 * GetOutputBuffer converts latest_ into the picture's own buffer at most once per Decode, tracked
 * by inBuffer_, while WritePicture converts straight into the caller's buffer. Close frees
 * everything, runs from the destructor and may repeat, since the libav free calls null the
 * pointers they free.
 */
#include "client/media/ff_video_decoder.h"

#include <sstream>

#include "client/link/logger.h"
#include "client/media/ff_frames.h"

FFVideoDecoder::~FFVideoDecoder() { Close(); }

bool FFVideoDecoder::OpenVideo(int width, int height, int /*bitsPerPixel: always BGR24*/) {
  width_ = width;
  height_ = height;
  codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec_) return false;
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) return false;
  if (!AttachExtraData(context_)) return false;
  if (avcodec_open2(context_, codec_, nullptr) < 0) return false;
  frame_ = av_frame_alloc();
  latest_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !latest_ || !packet_) return false;
  if (!picture_.Open(width, height, AV_PIX_FMT_BGR24)) return false;
  TAVRO_LOG("Decoder: " << (codec_->name ? codec_->name : "sw"));
  return true;
}

int FFVideoDecoder::Decode(const uint8_t* data, int size) {
  if (!context_ || !packet_ || !picture_.Buffer() || !data || size <= 0) return 0;
  // Cleared before decoding so that the next GetOutputBuffer converts the new picture instead of
  // returning the previous one.
  inBuffer_ = false;
  const int frames = DecodeKeepingNewest(context_, packet_, frame_, latest_, data, size);
  // The answer is the picture's byte size, not a frame count; 0 when this buffer produced no
  // frame.
  return frames > 0 ? picture_.Size() : 0;
}

const uint8_t* FFVideoDecoder::GetOutputBuffer() {
  // With copyWhenSame false every frame goes through conversion; a failed Fill leaves inBuffer_
  // false, so the next call tries again.
  if (!inBuffer_ && latest_ && latest_->data[0]) inBuffer_ = picture_.Fill(latest_, false) > 0;
  return picture_.Buffer();
}

int FFVideoDecoder::WritePicture(uint8_t* dst, int capacity) {
  if (!latest_ || !latest_->data[0]) return 0;
  return picture_.Write(latest_, false, dst, capacity);
}

void FFVideoDecoder::Close() {
  av_frame_free(&frame_);
  av_frame_free(&latest_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
  picture_.Close();
  codec_ = nullptr;
  inBuffer_ = false;
}
