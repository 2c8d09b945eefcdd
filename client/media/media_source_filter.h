// MediaSourceFilter: the program's own live DirectShow source. Two output
// pins, "Video" (COutputPinVideo) and "Audio" (COutputPinAudio); the media
// renderer connects one of them per graph and pushes the phone's packets
// into it. Push only copies the packet into the pin's bounded PacketQueue;
// the pin's streaming thread takes packets from the queue, decodes each with
// the pin's FFDecoder and delivers the picture (RGB24 top-down or NV12) or
// the PCM block downstream. Pictures come out of the decoder in the order
// they are shown (it reorders those of an encoder that uses B-pictures) and
// go downstream without times: the renderer shows each as it arrives.
//
// A command to the pin thread (pause, run, stop) also pushes an empty packet
// into the queue (OnThreadCommand), so a thread waiting for packets wakes up
// and sees the command. Every state change of the filter empties the queues.
//
// The filter is made with new (no outer unknown) and never registered.
#pragma once

#include "platform/dshow/baseclasses.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/media/ff_decoder.h"
#include "client/media/media_packet.h"
#include "client/media/pin_sinks.h"

// {D57F9EFB-95AA-48F1-AAB4-30B3A9271554}
inline constexpr CLSID CLSID_LiveSourceFilter = {
    0xD57F9EFB, 0x95AA, 0x48F1, {0xAA, 0xB4, 0x30, 0xB3, 0xA9, 0x27, 0x15, 0x54}};

class MediaSourceFilter;

class COutputPin : public CSourceStream {
public:
  // ProcessPacket results.
  static constexpr int kDeliver = 0;
  static constexpr int kSkip = 1;

  COutputPin(LPCTSTR objectName, HRESULT* phr, MediaSourceFilter* owner, LPCWSTR pinName, int queueLimit,
             bool keyframeAware, size_t queueMaxBytes);
  ~COutputPin() override;

  // Queues a packet (the serving thread). Dropped when the pin is not
  // connected or len is negative; len 0 empties the queue and wakes the pin
  // thread. The audio form: the last two arguments are not used.
  virtual void Push(const uint8_t* data, int len, int timestampMs, int reserved, int startCodeLen, int flags);
  // Decodes one packet and fills sample (null when no delivery buffer could
  // be had: the packet is still decoded so the decoder's state stays whole).
  // kDeliver, kSkip, or any other value: an error that ends the stream.
  virtual int ProcessPacket(IMediaSample* sample, MediaPacket& packet) = 0;

  // A codec configuration block for the pin's decoder, used when it opens.
  void SetDecoderExtraData(const void* bytes, int len);
  FFDecoder* Decoder() const { return decoder_.get(); }

  PacketQueue& Queue() { return queue_; }
  // Samples (and their bytes) the downstream pin took with S_OK.
  uint64_t DeliveredSamples() const { return deliveredSamples_; }
  uint64_t DeliveredBytes() const { return deliveredBytes_; }
  void ResetPacketCount() { packetCount_ = 0; }
  int PacketCount() const { return packetCount_; }

  // The pin's one media type (position 0); an unconfigured pin offers none.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckMediaType(const CMediaType* type) override;

protected:
  void OnThreadCommand(DWORD command) override;
  HRESULT DoBufferProcessingLoop() override;
  HRESULT FillBuffer(IMediaSample*) override { return S_OK; }  // the loop above never calls it
  // Replaces the pin's media type (before the pin is connected).
  void SetMediaTypeLocked(const CMediaType& type);
  // Installs the pin's decoder (the previous one is closed and deleted).
  void SetDecoder(std::unique_ptr<FFDecoder> decoder);

  std::unique_ptr<FFDecoder> decoder_;
  MediaSourceFilter* owner_;
  PacketQueue queue_;
  std::atomic<bool> commandSent_{false};  // set before the command's empty packet is queued
  std::atomic<int> packetCount_{0};
  std::atomic<uint64_t> deliveredSamples_{0};
  std::atomic<uint64_t> deliveredBytes_{0};
  CMediaType type_;
  std::vector<uint8_t> extraData_;
};

class COutputPinVideo : public COutputPin {
public:
  static constexpr int kQueueLimit = 30;
  static constexpr size_t kQueueMaxBytes = 16 * 1024 * 1024;

  COutputPinVideo(HRESULT* phr, MediaSourceFilter* owner);

  // flags: non-zero for a keyframe. startCodeLen 4 puts 00 00 00 01 in front.
  void Push(const uint8_t* data, int len, int timestampMs, int reserved, int startCodeLen, int flags) override;
  int ProcessPacket(IMediaSample* sample, MediaPacket& packet) override;

  // Media type for 24-bit RGB top-down pictures and opening of the decoder
  // for 24 bits per pixel. False for a size that cannot be held, without a
  // decoder, or when the decoder cannot be opened.
  bool SetRgbFormat(int width, int height);
  // The same for NV12 (12 bits per pixel; rows of exactly `width` bytes).
  // NV12 covers 2 x 2 pixels with one chroma pair: false for an odd width
  // or height, which no camera renderer takes.
  bool SetNv12Format(int width, int height);

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

  // What InstalledDecoderMode answers while no decoder is installed.
  static constexpr int kNoDecoder = -2;

  // Installs the pin's decoder (the previous one is closed and deleted) with
  // the DecoderMode it was made for; a null decoder with kNoDecoder.
  void InstallDecoder(std::unique_ptr<FFDecoder> decoder, int mode);
  // The DecoderMode of the installed decoder, kNoDecoder while none is.
  int InstalledDecoderMode() const { return decoderMode_; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }

private:
  bool SetFormat(int width, int height, int bitsPerPixel);

  int decoderMode_ = kNoDecoder;

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

class COutputPinAudio : public COutputPin, public IAMPushSource {
public:
  static constexpr int kQueueLimit = 8;
  // Sample times follow the phone's clock from the first block on; a block
  // more than half its length (at least this, in 100 ns) away from where the
  // previous one's sound ended is moved there, so the sound never waits on
  // a gap.
  static constexpr int64_t kMinTimeTolerance = 20000;
  static constexpr size_t kQueueMaxBytes = 256 * 1024;

  COutputPinAudio(HRESULT* phr, MediaSourceFilter* owner);
  ~COutputPinAudio() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int ProcessPacket(IMediaSample* sample, MediaPacket& packet) override;

  // PCM media type, opening of the AAC decoder, input format of the virtual
  // microphone writer.
  void SetAudioFormat(const WAVEFORMATEX* format);
  const WAVEFORMATEX& Format() const { return format_; }

  // The virtual microphone writer (not owned) and the selected microphone,
  // -1 for none: with one selected, PCM goes to the writer.
  void SetAuvra(PcmWriter* writer, int index);
  int AuvraIndex() const { return auvraIndex_; }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

  // IAMLatency, IAMPushSource
  STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override;
  STDMETHODIMP GetPushSourceFlags(ULONG* flags) override;
  STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
  STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
  STDMETHODIMP GetStreamOffset(REFERENCE_TIME* offset) override;
  STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* offset) override;
  STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME offset) override;

private:
  // The first packet of the stream is the AAC configuration: when it reads as
  // one that fits the format, the decoder is reopened with it.
  bool TakeConfiguration(const MediaPacket& packet);

  WAVEFORMATEX format_{};
  int64_t firstTime_ = 0;
  int64_t nextStart_ = 0;  // where the last block's sound ends, in 100 ns
  PcmWriter* auvra_ = nullptr;
  int auvraIndex_ = -1;
  bool configurationSeen_ = false;
};

class MediaSourceFilter : public CSource {
public:
  MediaSourceFilter();
  ~MediaSourceFilter() override;

  int GetPinCount() override { return 2; }
  // 0: the video pin, 1: the audio pin.
  CBasePin* GetPin(int n) override;

  // Both pins' packet counts to 0 and their queues emptied, then the base.
  STDMETHODIMP Pause() override;
  // The base first (the pin threads end), then the queues are emptied.
  STDMETHODIMP Stop() override;

  COutputPinVideo& VideoPin() { return videoPin_; }
  COutputPinAudio& AudioPin() { return audioPin_; }

private:
  HRESULT hr_ = S_OK;  // construction result of the pins
  // Members in this order: the audio pin is built first and both pins are
  // destroyed (leaving the base's pin list) before the base.
  COutputPinAudio audioPin_;
  COutputPinVideo videoPin_;
};
