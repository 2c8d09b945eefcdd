#include "client/media/ff_hw_video_decoder.h"

#include <cstdio>
#include <sstream>

#include "client/link/logger.h"
#include "client/media/ff_frames.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

const AVHWDeviceType kHwDeviceTypes[4] = {AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_DXVA2, AV_HWDEVICE_TYPE_D3D11VA,
                                          AV_HWDEVICE_TYPE_QSV};

namespace {

AVPixelFormat g_hwSurfaceFormat = AV_PIX_FMT_NONE;

bool Offered(const std::vector<HwConfigOffer>& offers, AVHWDeviceType type, AVPixelFormat* surfaceFormat) {
  for (const HwConfigOffer& o : offers) {
    if (o.viaDeviceContext && o.type == type) {
      *surfaceFormat = o.surfaceFormat;
      return true;
    }
  }
  return false;
}

// The hardware surface format when the decoder offers it. When it does not
// (the device opened but cannot decode this stream: FFmpeg then offers the
// remaining formats again), decoding goes on in software rather than failing
// every picture: Decode converts system-memory frames to the output format.
AVPixelFormat PickSurfaceFormat(AVCodecContext*, const AVPixelFormat* offered) {
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == g_hwSurfaceFormat) return *p;
  }
  fprintf(stderr, "Failed to get HW surface format.\n");
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

bool ChooseHwDevice(DecoderMode mode, const std::vector<HwConfigOffer>& offers, AVHWDeviceType* type,
                    AVPixelFormat* surfaceFormat) {
  if (mode == kDecoderModeAuto) {
    for (AVHWDeviceType t : kHwDeviceTypes) {
      if (Offered(offers, t, surfaceFormat)) {
        *type = t;
        return true;
      }
    }
    return false;
  }
  if (mode < 1 || mode > 4) return false;
  if (!Offered(offers, kHwDeviceTypes[mode - 1], surfaceFormat)) return false;
  *type = kHwDeviceTypes[mode - 1];
  return true;
}

std::vector<HwConfigOffer> HwConfigOffers(const AVCodec* codec) {
  std::vector<HwConfigOffer> offers;
  for (int i = 0; codec; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) break;
    offers.push_back({config->device_type, config->pix_fmt,
                      (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0});
  }
  return offers;
}

AVPixelFormat FFHWVideoDecoder::SurfaceFormat() { return g_hwSurfaceFormat; }

FFHWVideoDecoder::~FFHWVideoDecoder() { Close(); }

bool FFHWVideoDecoder::OpenVideo(int width, int height, int bitsPerPixel) {
  AVPixelFormat output;
  if (bitsPerPixel == 12) {
    output = AV_PIX_FMT_NV12;
  } else if (bitsPerPixel == 24) {
    output = AV_PIX_FMT_BGR24;
  } else {
    return false;
  }
  codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec_) return false;
  AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat surface = AV_PIX_FMT_NONE;
  if (!ChooseHwDevice(mode_, HwConfigOffers(codec_), &type, &surface)) return false;
  g_hwSurfaceFormat = surface;
  deviceType_ = type;
  const char* deviceName = av_hwdevice_get_type_name(type);
  TAVRO_LOG("Decoder: " << (deviceName ? deviceName : ""));
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) return false;
  context_->get_format = PickSurfaceFormat;
  if (!AttachExtraData(context_)) return false;
  if (av_hwdevice_ctx_create(&context_->hw_device_ctx, type, nullptr, nullptr, 0) < 0) return false;
  if (avcodec_open2(context_, codec_, nullptr) < 0) return false;
  frame_ = av_frame_alloc();
  latest_ = av_frame_alloc();
  system_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !latest_ || !system_ || !packet_) return false;
  return picture_.Open(width, height, output);
}

int FFHWVideoDecoder::Decode(const uint8_t* data, int size) {
  if (!context_ || !packet_ || !picture_.Buffer() || !data || size <= 0) return 0;
  pending_ = nullptr;
  inBuffer_ = false;
  av_frame_unref(system_);
  const int frames = DecodeKeepingNewest(context_, packet_, frame_, latest_, data, size);
  if (frames <= 0) return 0;
  if (latest_->format == g_hwSurfaceFormat) {
    // Out of the device's surface at once: the surface goes back to its pool.
    const int transferred = av_hwframe_transfer_data(system_, latest_, 0);
    av_frame_unref(latest_);
    if (transferred < 0) return 0;
    pending_ = system_;
  } else {
    pending_ = latest_;
  }
  return picture_.Size();
}

const uint8_t* FFHWVideoDecoder::GetOutputBuffer() {
  if (!inBuffer_ && pending_) inBuffer_ = picture_.Fill(pending_, true) > 0;
  return picture_.Buffer();
}

int FFHWVideoDecoder::WritePicture(uint8_t* dst, int capacity) {
  return pending_ ? picture_.Write(pending_, true, dst, capacity) : 0;
}

void FFHWVideoDecoder::Close() {
  av_frame_free(&frame_);
  av_frame_free(&latest_);
  av_frame_free(&system_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);  // also drops the context's device reference
  picture_.Close();
  codec_ = nullptr;
  pending_ = nullptr;
  inBuffer_ = false;
}
