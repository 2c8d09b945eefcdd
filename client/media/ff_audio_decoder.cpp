/*
 * Decodes raw AAC frames with FFmpeg and turns each decoded frame into interleaved signed 16-bit
 * PCM in pcm_, through a resampler that is rebuilt only when a frame's sample format, rate or
 * channel layout changes. OpenAudio checks the PCM format, sizes the buffer and opens the codec
 * with the stored configuration block. Decode hands one packet to SendAndReceiveAll and appends
 * every converted frame. Close frees the FFmpeg objects so a later OpenAudio starts afresh. The
 * output rate is always the decoded rate: only the sample format and the layout are converted.
 */
#include "client/media/ff_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "client/media/ff_frames.h"

namespace {
// 16-bit only, since the output is S16; the block alignment must be exactly channels x 2 (6
// channels need 12), and the rate must be 1 to 384000.
bool Acceptable(const WAVEFORMATEX& f) {
  return f.nChannels >= 1 && f.nChannels <= FFAudioDecoder::kMaxChannels && f.wBitsPerSample == 16 &&
         f.nBlockAlign == f.nChannels * 2 && f.nSamplesPerSec > 0 && f.nSamplesPerSec <= 384000;
}
}  // namespace

// Stereo, for instance: 2048 x 4 = 8192 bytes.
int FFAudioDecoder::MaxOutputBytes(const WAVEFORMATEX& format) {
  return Acceptable(format) ? kMaxFrameSamples * format.nBlockAlign : 0;
}

// The buffer exists before any open, so GetOutputBuffer never answers null.
FFAudioDecoder::FFAudioDecoder() : pcm_(kMaxFrameSamples * 2 * 2) {}

FFAudioDecoder::~FFAudioDecoder() { Close(); }

bool FFAudioDecoder::OpenAudio(const WAVEFORMATEX* format) {
  if (!format || !Acceptable(*format)) return false;
  format_ = *format;
  // Only the fixed part of the structure is kept, so the copy claims no extra bytes after it.
  format_.cbSize = 0;
  outChannels_ = format->nChannels;
  av_channel_layout_uninit(&outLayout_);
  av_channel_layout_default(&outLayout_, outChannels_);
  pcm_.assign(static_cast<size_t>(kMaxFrameSamples) * format->nBlockAlign, 0);

  codec_ = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec_) return false;
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) return false;
  av_channel_layout_uninit(&context_->ch_layout);
  av_channel_layout_default(&context_->ch_layout, format->nChannels);
  context_->sample_rate = static_cast<int>(format->nSamplesPerSec);
  context_->block_align = format->nBlockAlign;
  if (!AttachExtraData(context_)) return false;
  if (avcodec_open2(context_, codec_, nullptr) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  return frame_ && packet_;
}

// The input layout comes from the frame when its channels are in a known order; otherwise it is a
// default layout of the frame's channel count, or of the output count when the frame reports none.
// A failed build sets inFormat_ to NONE, so the next frame rebuilds the resampler.
bool FFAudioDecoder::ConfigureResampler(const AVFrame* frame) {
  AVChannelLayout layout{};
  if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return false;
  } else {
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : outChannels_;
    av_channel_layout_default(&layout, channels);
  }
  const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
  if (resampler_ && sampleFormat == inFormat_ && frame->sample_rate == inRate_ &&
      av_channel_layout_compare(&layout, &inLayout_) == 0) {
    av_channel_layout_uninit(&layout);
    return true;
  }
  swr_free(&resampler_);
  av_channel_layout_uninit(&inLayout_);
  inLayout_ = layout;  // takes over the copy
  inFormat_ = sampleFormat;
  inRate_ = frame->sample_rate;
  if (swr_alloc_set_opts2(&resampler_, &outLayout_, AV_SAMPLE_FMT_S16, inRate_, &inLayout_, inFormat_, inRate_, 0,
                          nullptr) < 0 ||
      swr_init(resampler_) < 0) {
    swr_free(&resampler_);
    inFormat_ = AV_SAMPLE_FMT_NONE;
    return false;
  }
  return true;
}

int FFAudioDecoder::Decode(const uint8_t* data, int size) {
  if (!context_ || !frame_ || !packet_ || !data || size <= 0) return 0;
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = size;
  const int bytesPerSample = outChannels_ * 2;
  // Samples per channel that fit: for stereo after OpenAudio, 8192 / 4 = 2048.
  const int capacity = static_cast<int>(pcm_.size()) / bytesPerSample;
  int written = 0;
  // Every frame the decoder gives is converted and appended; what does not
  // fit stays in the resampler and comes out with the next block.
  SendAndReceiveAll(context_, packet_, frame_, [&](AVFrame* f) {
    if (f->sample_rate <= 0 || f->nb_samples <= 0 || !ConfigureResampler(f)) return;
    uint8_t* out = pcm_.data() + static_cast<size_t>(written) * bytesPerSample;
    const int n = swr_convert(resampler_, &out, capacity - written, const_cast<const uint8_t**>(f->extended_data),
                              f->nb_samples);
    if (n > 0) written += n;
  });
  packet_->data = nullptr;
  packet_->size = 0;
  return written * bytesPerSample;
}

void FFAudioDecoder::Close() {
  swr_free(&resampler_);
  av_channel_layout_uninit(&inLayout_);
  inFormat_ = AV_SAMPLE_FMT_NONE;
  inRate_ = 0;
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  codec_ = nullptr;
}
