#include "client/media/video_decoder_setup.h"

#include <sstream>

#include "client/link/logger.h"
#include "client/media/media_source_filter.h"

namespace {
void Log(const char* text, DecoderMode mode) {
  if (!g_debugMode) return;
  std::ostringstream s;
  s << text << mode;
  Logger::Instance().Write(s.str());
}

bool SetFormatFor(COutputPinVideo& pin, DecoderMode mode, int width, int height) {
  return mode < 0 ? pin.SetRgbFormat(width, height) : pin.SetNv12Format(width, height);
}
}  // namespace

void InstallVideoDecoder(COutputPinVideo& pin, DecoderMode mode, const void* extraData, int extraDataSize) {
  if (pin.decoderMode != mode || !pin.Decoder()) {
    pin.decoderMode = mode;
    pin.SetDecoder(CreateVideoDecoder(mode));
  }
  pin.SetDecoderExtraData(extraData, extraDataSize);
}

bool OpenVideoDecoder(COutputPinVideo& pin, DecoderMode* mode, int width, int height, const void* extraData,
                      int extraDataSize) {
  InstallVideoDecoder(pin, *mode, extraData, extraDataSize);
  if (SetFormatFor(pin, *mode, width, height)) return true;
  if (*mode < 0) {
    Log("Create sw video decoder failed - ", *mode);
    *mode = kDecoderModeAuto;
  } else {
    Log("Create hw video decoder failed - ", *mode);
    *mode = kDecoderModeSoftware;
  }
  // A decoder that failed to open is replaced, never opened a second time.
  pin.SetDecoder(nullptr);
  InstallVideoDecoder(pin, *mode, extraData, extraDataSize);
  if (SetFormatFor(pin, *mode, width, height)) return true;
  Log("Create video decoder failed - ", *mode);
  return false;
}
