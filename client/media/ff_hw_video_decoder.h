// H.264 decoder on a hardware device (CUDA, DXVA2, D3D11VA or QSV, chosen by
// DecoderMode). Pictures leave it as NV12, rows exactly the width (or BGR24
// when opened for 24 bits per pixel, rows aligned to 4 bytes). A frame in
// the output format and size is copied; any other frame (decoded in system
// memory, or of another size) is scaled and converted to the configured size.
#pragma once

#include <vector>

#include "client/media/ff_decoder.h"
#include "client/media/ff_picture.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// One hardware configuration a decoder offers: device type, surface format,
// and whether it is reached through a device context.
struct HwConfigOffer {
  AVHWDeviceType type;
  AVPixelFormat surfaceFormat;
  bool viaDeviceContext;
};

// The device types of modes 1..4, in the order mode 0 tries them.
extern const AVHWDeviceType kHwDeviceTypes[4];

// The device types mode may open, in the order OpenVideo tries them: mode 0
// every type of kHwDeviceTypes that is offered through a device context (a
// machine without an NVIDIA card goes on to DXVA2 and D3D11VA), modes 1..4
// only their own. Empty when the mode has none (or is out of range).
std::vector<HwConfigOffer> HwDeviceCandidates(DecoderMode mode, const std::vector<HwConfigOffer>& offers);

// The first of HwDeviceCandidates. False when there is none.
bool ChooseHwDevice(DecoderMode mode, const std::vector<HwConfigOffer>& offers, AVHWDeviceType* type,
                    AVPixelFormat* surfaceFormat);

// What codec offers, from avcodec_get_hw_config.
std::vector<HwConfigOffer> HwConfigOffers(const AVCodec* codec);

class FFHWVideoDecoder : public FFDecoder {
public:
  explicit FFHWVideoDecoder(DecoderMode mode) : mode_(mode) {}
  ~FFHWVideoDecoder() override;

  const uint8_t* GetOutputBuffer() override;
  bool OpenVideo(int width, int height, int bitsPerPixel) override;
  bool OpenAudio(const WAVEFORMATEX*) override { return false; }
  int Decode(const uint8_t* data, int size) override;
  void Close() override;
  int WritePicture(uint8_t* dst, int capacity) override;

  DecoderMode Mode() const { return mode_; }
  // The device type chosen by the last OpenVideo (AV_HWDEVICE_TYPE_NONE before).
  AVHWDeviceType DeviceType() const { return deviceType_; }

  // Surface format of the device chosen by the last successful device-type
  // choice, process-wide (only one hardware decoder exists at a time).
  static AVPixelFormat SurfaceFormat();

private:
  const DecoderMode mode_;
  AVHWDeviceType deviceType_ = AV_HWDEVICE_TYPE_NONE;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;   // scratch frame for receiving
  AVFrame* latest_ = nullptr;  // newest picture of the current Decode
  AVFrame* system_ = nullptr;  // hardware picture transferred to system memory
  AVPacket* packet_ = nullptr;
  FFPicture picture_;
  // The picture of the last Decode in system memory (latest_ or system_),
  // until it is written; null when there is none.
  const AVFrame* pending_ = nullptr;
  bool inBuffer_ = false;  // it is in picture_'s buffer already
};
