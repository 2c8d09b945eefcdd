// AAC decoder: raw AAC frames become interleaved signed 16-bit PCM at the
// decoded sample rate, with the channel count of the format given to
// OpenAudio (so the bytes always match the PCM media type built from that
// format). The PCM buffer holds the largest frame the AAC decoder gives,
// 2048 samples per channel (HE-AAC with SBR).
#pragma once

#include <vector>

#include "client/media/ff_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class FFAudioDecoder : public FFDecoder {
public:
  // Samples per channel of the largest AAC frame (HE-AAC: 1024 core samples
  // doubled by SBR).
  static constexpr int kMaxFrameSamples = 2048;
  // Channel counts OpenAudio accepts.
  static constexpr int kMaxChannels = 8;

  // Bytes of PCM one Decode can give at most for format (0 for a format
  // OpenAudio refuses).
  static int MaxOutputBytes(const WAVEFORMATEX& format);

  FFAudioDecoder();
  ~FFAudioDecoder() override;

  const uint8_t* GetOutputBuffer() override { return pcm_.data(); }
  bool OpenVideo(int, int, int) override { return false; }
  // Accepts 16-bit PCM formats of 1 to 8 channels whose block alignment is
  // channels x 2.
  bool OpenAudio(const WAVEFORMATEX* format) override;
  int Decode(const uint8_t* data, int size) override;
  void Close() override;

  bool IsOpen() const { return context_ != nullptr; }
  // Sample rate of the last converted block (the decoded rate), 0 before.
  int OutputSampleRate() const { return inRate_; }

private:
  bool ConfigureResampler(const AVFrame* frame);

  WAVEFORMATEX format_{};
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* resampler_ = nullptr;
  // Input the resampler was built for.
  AVChannelLayout inLayout_{};
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  int inRate_ = 0;
  AVChannelLayout outLayout_{};
  int outChannels_ = 0;
  std::vector<uint8_t> pcm_;  // kMaxFrameSamples x outChannels_ x 2 bytes
};
