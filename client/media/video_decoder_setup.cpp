#include "client/media/video_decoder_setup.h"

#include "client/link/logger.h"
#include "client/media/media_source_filter.h"
#include "client/media/video_decoder_factory.h"

namespace {
// Software decoders give RGB24; hardware decoders NV12, or RGB24 for a
// picture of odd width or height, which NV12 cannot describe.
bool SetFormatFor(COutputPinVideo& pin, DecoderMode mode, int width, int height) {
  const bool rgb = mode < 0 || (width & 1) || (height & 1);
  return rgb ? pin.SetRgbFormat(width, height) : pin.SetNv12Format(width, height);
}
}  // namespace

void InstallVideoDecoder(COutputPinVideo& pin, DecoderMode mode, const void* extraData, int extraDataSize) {
  if (pin.InstalledDecoderMode() != mode || !pin.Decoder()) pin.InstallDecoder(CreateVideoDecoder(mode), mode);
  pin.SetDecoderExtraData(extraData, extraDataSize);
}

bool OpenVideoDecoder(COutputPinVideo& pin, DecoderMode* mode, int width, int height, const void* extraData,
                      int extraDataSize) {
  InstallVideoDecoder(pin, *mode, extraData, extraDataSize);
  if (SetFormatFor(pin, *mode, width, height)) return true;
  if (*mode < 0) {
    TAVRO_LOG("Create sw video decoder failed - " << *mode);
    *mode = kDecoderModeAuto;
  } else {
    TAVRO_LOG("Create hw video decoder failed - " << *mode);
    *mode = kDecoderModeSoftware;
  }
  // A decoder that failed to open is replaced, never opened a second time.
  pin.InstallDecoder(nullptr, COutputPinVideo::kNoDecoder);
  InstallVideoDecoder(pin, *mode, extraData, extraDataSize);
  if (SetFormatFor(pin, *mode, width, height)) return true;
  TAVRO_LOG("Create video decoder failed - " << *mode);
  return false;
}
