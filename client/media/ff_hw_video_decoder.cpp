/*
 * Opens FFmpeg's H.264 decoder on a hardware device and turns its output into the configured
 * picture. HwConfigOffers lists what the codec offers, HwDeviceCandidates filters and orders that
 * list by DecoderMode, and OpenVideo tries each candidate until a device context opens. The chosen
 * surface format goes into a file-level variable that both PickSurfaceFormat (the get_format
 * callback) and Decode read. Decode keeps only the newest frame and copies a hardware surface into
 * system memory. Conversion waits for GetOutputBuffer or WritePicture, both of which go through
 * FFPicture.
 */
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

// Set when a device opens. While it is AV_PIX_FMT_NONE, the first loop below never matches,
// because the offered list ends at that value.
AVPixelFormat g_hwSurfaceFormat = AV_PIX_FMT_NONE;

// The hardware surface format when the decoder offers it. When it does not
// (the device opened but cannot decode this stream: FFmpeg then offers the
// remaining formats again), decoding goes on in software rather than failing
// every picture: Decode converts system-memory frames to the output format.
AVPixelFormat PickSurfaceFormat(AVCodecContext*, const AVPixelFormat* offered) {
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == g_hwSurfaceFormat) return *p;
  }
  fprintf(stderr, "Failed to get HW surface format.\n");
  // Falls back to the first offered format that has no hardware-acceleration flag.
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

std::vector<HwConfigOffer> HwDeviceCandidates(DecoderMode mode, const std::vector<HwConfigOffer>& offers) {
  std::vector<HwConfigOffer> candidates;
  // Modes 1..4 keep only their own type; mode 3, for example, keeps only a D3D11VA offer. Mode 0
  // keeps up to four, one per type, in kHwDeviceTypes order. Any other mode, software (-1)
  // included, gives an empty list.
  if (mode != kDecoderModeAuto && (mode < 1 || mode > 4)) return candidates;
  for (int i = 0; i < 4; ++i) {
    if (mode != kDecoderModeAuto && mode != i + 1) continue;
    for (const HwConfigOffer& o : offers) {
      if (o.viaDeviceContext && o.type == kHwDeviceTypes[i]) {
        candidates.push_back(o);
        break;
      }
    }
  }
  return candidates;
}

bool ChooseHwDevice(DecoderMode mode, const std::vector<HwConfigOffer>& offers, AVHWDeviceType* type,
                    AVPixelFormat* surfaceFormat) {
  const std::vector<HwConfigOffer> candidates = HwDeviceCandidates(mode, offers);
  if (candidates.empty()) return false;
  *type = candidates.front().type;
  *surfaceFormat = candidates.front().surfaceFormat;
  return true;
}

std::vector<HwConfigOffer> HwConfigOffers(const AVCodec* codec) {
  std::vector<HwConfigOffer> offers;
  // A null codec or the first missing configuration ends the list.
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
  // The bit depth picks the output layout; a 1920x1080 NV12 picture, for example, takes 1920 x
  // 1080 x 3 / 2 = 3110400 bytes.
  if (bitsPerPixel == 12) {
    output = AV_PIX_FMT_NV12;
  } else if (bitsPerPixel == 24) {
    output = AV_PIX_FMT_BGR24;
  } else {
    return false;
  }
  codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec_) return false;
  const std::vector<HwConfigOffer> candidates = HwDeviceCandidates(mode_, HwConfigOffers(codec_));
  if (candidates.empty()) return false;
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) return false;
  context_->get_format = PickSurfaceFormat;
  if (!AttachExtraData(context_)) return false;
  // The first device that opens; a type whose device is missing here (no
  // NVIDIA driver, say) hands on to the next in the automatic mode.
  for (const HwConfigOffer& candidate : candidates) {
    deviceType_ = candidate.type;
    const char* deviceName = av_hwdevice_get_type_name(candidate.type);
    TAVRO_LOG("Decoder: " << (deviceName ? deviceName : ""));
    // hw_device_ctx is only set when creation succeeds, so the check after the loop tells whether
    // any device opened. deviceType_ keeps the last type tried.
    if (av_hwdevice_ctx_create(&context_->hw_device_ctx, candidate.type, nullptr, nullptr, 0) >= 0) {
      g_hwSurfaceFormat = candidate.surfaceFormat;
      break;
    }
    TAVRO_LOG("Create hw device failed - " << (deviceName ? deviceName : ""));
  }
  if (!context_->hw_device_ctx) return false;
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
  // Cleared first, so a Decode that gives no picture leaves nothing for GetOutputBuffer or
  // WritePicture to write.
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
  // The size of the configured picture; the conversion itself has not happened yet.
  return picture_.Size();
}

const uint8_t* FFHWVideoDecoder::GetOutputBuffer() {
  // Only the first call after a Decode converts; later calls return the buffer as it is.
  if (!inBuffer_ && pending_) inBuffer_ = picture_.Fill(pending_, true) > 0;
  return picture_.Buffer();
}

int FFHWVideoDecoder::WritePicture(uint8_t* dst, int capacity) {
  return pending_ ? picture_.Write(pending_, true, dst, capacity) : 0;
}

// deviceType_ and the shared surface format are kept after Close.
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
