/*
 * Converts the settings record between its 28 stored little-endian bytes and the struct, and
 * clamps a record to values the camera can use. Decoding always ends by sanitising, so every
 * decoded record has passed through SanitiseSourceSettings.
 */
#include "filters/source/source_settings.h"

#include "shared/byte_order.h"

KestraSourceSettings SanitiseSourceSettings(const KestraSourceSettings& in) {
  const KestraSourceSettings defaults;
  KestraSourceSettings s = in;
  if (s.width < 2 || s.width > kMaxSettingsWidth) s.width = defaults.width;
  // The range check runs before the rounding, so 3 becomes 2 and 1 becomes the default 640; the
  // result is never below 2.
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
    // Field i occupies bytes 4i..4i+3 and is taken only when all four bytes are present. A 10-byte
    // value sets width and height, while frameInterval (bytes 8..11) keeps its default.
    if (size >= (i + 1) * 4) *ints[i] = LoadLeI32(data + i * 4);
  }
  if (size >= 25) s.launchClient = data[24];
  if (size >= 26) s.fixedRate = data[25];
  if (size >= 27) s.padding[0] = data[26];
  if (size >= 28) s.padding[1] = data[27];
  return SanitiseSourceSettings(s);
}

void EncodeSourceSettings(const KestraSourceSettings& s, uint8_t out[kSourceSettingsBytes]) {
  StoreLe32(out + 0, static_cast<uint32_t>(s.width));
  StoreLe32(out + 4, static_cast<uint32_t>(s.height));
  StoreLe32(out + 8, static_cast<uint32_t>(s.frameInterval));
  StoreLe32(out + 12, static_cast<uint32_t>(s.colorFormat));
  StoreLe32(out + 16, static_cast<uint32_t>(s.reserved));
  StoreLe32(out + 20, static_cast<uint32_t>(s.scaleMode));
  out[24] = s.launchClient;
  out[25] = s.fixedRate;
  out[26] = s.padding[0];
  out[27] = s.padding[1];
}
