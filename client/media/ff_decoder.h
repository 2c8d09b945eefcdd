// FFmpeg decoders of the two pins of the live source filter:
//   FFVideoDecoder    H.264 in software, pictures as 24-bit BGR rows, top row first
//   FFHWVideoDecoder  H.264 on a hardware device, pictures as NV12
//   FFAudioDecoder    AAC to interleaved signed 16-bit PCM
// and DecoderMode, which picks the video decoder (video_decoder_factory.h
// makes the one for a mode).
//
// Calling order: construct, optionally SetExtraData, OpenVideo or OpenAudio,
// Decode for each packet, then Close or the destructor (Close followed by a
// new open is allowed). One thread at a time.
//
// Decode sends one packet and then takes every frame the decoder has ready,
// so no packet is lost when the decoder holds output back; the newest
// picture (video) or all the sound (audio) ends up in the output buffer. A
// video decoder converts its picture when it is asked for it: into the
// output buffer by GetOutputBuffer, or into the caller's memory (a media
// sample) by WritePicture.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <vector>

// −1 (any negative): software; 0: the first hardware device type the H.264
// decoder offers whose device opens, tried in the order CUDA, DXVA2, D3D11VA,
// QSV; 1..4: that one type only; 5 and above: no decoder can be opened.
using DecoderMode = int;
constexpr DecoderMode kDecoderModeSoftware = -1;
constexpr DecoderMode kDecoderModeAuto = 0;
constexpr DecoderMode kDecoderModeCuda = 1;
constexpr DecoderMode kDecoderModeDxva2 = 2;
constexpr DecoderMode kDecoderModeD3d11va = 3;
constexpr DecoderMode kDecoderModeQsv = 4;

class FFDecoder {
public:
  FFDecoder() = default;
  virtual ~FFDecoder();
  FFDecoder(const FFDecoder&) = delete;
  FFDecoder& operator=(const FFDecoder&) = delete;

  // The output of the last Decode that returned more than 0.
  virtual const uint8_t* GetOutputBuffer() = 0;
  virtual bool OpenVideo(int width, int height, int bitsPerPixel) = 0;
  virtual bool OpenAudio(const WAVEFORMATEX* format) = 0;
  // One packet (an H.264 access unit with start codes, or one raw AAC frame);
  // answers the bytes now in the output buffer, 0 when nothing came out.
  virtual int Decode(const uint8_t* data, int size) = 0;
  virtual void Close() = 0;
  // Video decoders: the picture of the last Decode that returned more than
  // 0, written straight into `dst` (`capacity` bytes) in the output layout,
  // without passing through the output buffer. Answers the bytes written; 0
  // when there is no picture, it does not fit, or the decoder has none to
  // give (audio).
  virtual int WritePicture(uint8_t* dst, int capacity);

  // A codec configuration block, used at the next open; len 0 frees it.
  void SetExtraData(const void* bytes, int len);
  int ExtraDataSize() const { return static_cast<int>(extraData_.size()); }

protected:
  // Gives the context a padded copy of the configuration block (FFmpeg wants
  // AV_INPUT_BUFFER_PADDING_SIZE zero bytes after it). False when out of memory.
  bool AttachExtraData(struct AVCodecContext* context) const;

private:
  std::vector<uint8_t> extraData_;
};
