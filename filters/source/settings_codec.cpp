#include "filters/source/source_settings.h"

namespace {

int32_t ReadInt32(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

void WriteInt32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

KestraSourceSettings SanitiseSourceSettings(const KestraSourceSettings& in) {
  const KestraSourceSettings defaults;
  KestraSourceSettings s = in;
  if (s.width < 2 || s.width > kMaxSettingsWidth) s.width = defaults.width;
  s.width &= ~1;
  if (s.height < 1 || s.height > kMaxSettingsHeight) s.height = defaults.height;
  if (s.frameInterval < 1 || s.frameInterval > kMaxFrameInterval) s.frameInterval = defaults.frameInterval;
  if (s.colorFormat < KestraColorAll || s.colorFormat > KestraColorYUY2) s.colorFormat = defaults.colorFormat;
  if (s.scaleMode < KestraScaleFit || s.scaleMode > KestraScaleStretch) s.scaleMode = defaults.scaleMode;
  s.launchClient = s.launchClient ? 1 : 0;
  s.fixedRate = s.fixedRate ? 1 : 0;
  return s;
}

KestraSourceSettings DecodeSourceSettings(const uint8_t* data, size_t size) {
  KestraSourceSettings s;
  if (!data) size = 0;
  int32_t* const ints[] = {&s.width, &s.height, &s.frameInterval, &s.colorFormat, &s.reserved, &s.scaleMode};
  for (size_t i = 0; i < sizeof(ints) / sizeof(ints[0]); ++i) {
    if (size >= (i + 1) * 4) *ints[i] = ReadInt32(data + i * 4);
  }
  if (size >= 25) s.launchClient = data[24];
  if (size >= 26) s.fixedRate = data[25];
  if (size >= 27) s.padding[0] = data[26];
  if (size >= 28) s.padding[1] = data[27];
  return SanitiseSourceSettings(s);
}

void EncodeSourceSettings(const KestraSourceSettings& s, uint8_t out[kSourceSettingsBytes]) {
  WriteInt32(out + 0, s.width);
  WriteInt32(out + 4, s.height);
  WriteInt32(out + 8, s.frameInterval);
  WriteInt32(out + 12, s.colorFormat);
  WriteInt32(out + 16, s.reserved);
  WriteInt32(out + 20, s.scaleMode);
  out[24] = s.launchClient;
  out[25] = s.fixedRate;
  out[26] = s.padding[0];
  out[27] = s.padding[1];
}
