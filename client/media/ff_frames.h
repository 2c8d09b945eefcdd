// Helpers shared by the FFmpeg decoders (internal to client/media).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

// Sends one packet and takes every frame the decoder has ready. When the
// decoder refuses the packet because output is waiting (EAGAIN), the waiting
// frames are taken first and the packet is sent again, so it is never lost.
// Each frame taken goes to onFrame(scratch) (which may move it away); the
// scratch frame is unreferenced after each call. Answers the number of frames
// taken, or a negative FFmpeg error when the packet was refused and nothing
// came out.
template <typename OnFrame>
int SendAndReceiveAll(AVCodecContext* context, const AVPacket* packet, AVFrame* scratch, OnFrame onFrame) {
  int frames = 0;
  int sent = avcodec_send_packet(context, packet);
  while (sent == AVERROR(EAGAIN)) {
    if (avcodec_receive_frame(context, scratch) < 0) break;  // nothing to take: give up on this packet
    onFrame(scratch);
    av_frame_unref(scratch);
    ++frames;
    sent = avcodec_send_packet(context, packet);
  }
  while (avcodec_receive_frame(context, scratch) >= 0) {
    onFrame(scratch);
    av_frame_unref(scratch);
    ++frames;
  }
  if (frames == 0 && sent < 0) return sent;
  return frames;
}

// Decodes one unowned packet (FFmpeg copies it into a padded buffer) and keeps
// only the newest picture in `latest` (unreferenced first). Answers the
// number of pictures the decoder gave; `latest` holds one when it is positive.
inline int DecodeKeepingNewest(AVCodecContext* context, AVPacket* packet, AVFrame* scratch, AVFrame* latest,
                               const uint8_t* data, int size) {
  packet->data = const_cast<uint8_t*>(data);
  packet->size = size;
  av_frame_unref(latest);
  const int frames = SendAndReceiveAll(context, packet, scratch, [latest](AVFrame* f) {
    av_frame_unref(latest);
    av_frame_move_ref(latest, f);
  });
  packet->data = nullptr;
  packet->size = 0;
  return frames;
}
