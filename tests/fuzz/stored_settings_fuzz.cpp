// Stored settings as any program of the user can write them: the camera's
// 28-byte record (whatever the value holds, the decoded record is one the
// camera can work with, and decoding is stable once stored back), and the
// client's registry values read as a DWORD and as a text of each type.
#include <string>

#include "client/app/settings/settings_values.h"
#include "filters/source/source_settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckUsable(const KestraSourceSettings& s) {
  FUZZ_CHECK(s.width >= 2 && s.width <= kMaxSettingsWidth && s.width % 2 == 0);
  FUZZ_CHECK(s.height >= 1 && s.height <= kMaxSettingsHeight);
  FUZZ_CHECK(s.frameInterval >= 1 && s.frameInterval <= kMaxFrameInterval);
  FUZZ_CHECK(s.colorFormat >= KestraColorAll && s.colorFormat <= KestraColorYUY2);
  FUZZ_CHECK(s.scaleMode >= KestraScaleFit && s.scaleMode <= KestraScaleStretch);
  FUZZ_CHECK(s.launchClient <= 1 && s.fixedRate <= 1);
}

bool Same(const KestraSourceSettings& a, const KestraSourceSettings& b) {
  return a.width == b.width && a.height == b.height && a.frameInterval == b.frameInterval &&
         a.colorFormat == b.colorFormat && a.reserved == b.reserved && a.scaleMode == b.scaleMode &&
         a.launchClient == b.launchClient && a.fixedRate == b.fixedRate && a.padding[0] == b.padding[0] &&
         a.padding[1] == b.padding[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const KestraSourceSettings s = DecodeSourceSettings(data, size);
  CheckUsable(s);
  uint8_t stored[kSourceSettingsBytes];
  EncodeSourceSettings(s, stored);
  FUZZ_CHECK(Same(DecodeSourceSettings(stored, sizeof stored), s));
  FUZZ_CHECK(Same(SanitiseSourceSettings(s), s));

  using namespace settings;
  for (uint32_t type : {kTypeDword, kTypeString, 3u}) {
    const std::optional<uint32_t> d = DecodeDword(type, data, size);
    FUZZ_CHECK(!d || (type == kTypeDword && size == 4));
    for (const DwordSetting& setting : {kConnectedCount, kAudioAuvra, kHwAccel, kLanguage, kLatestNews}) {
      const uint32_t v = ValueOrDefault(setting, d);
      FUZZ_CHECK(v <= setting.maxValue);
    }
    const std::optional<std::wstring> text = DecodeString(type, data, size);
    if (text) {
      FUZZ_CHECK(type == kTypeString && text->size() <= size / 2);
      FUZZ_CHECK(text->find(L'\0') == std::wstring::npos);
      const std::wstring folder = TrimSaveFolder(*text);
      FUZZ_CHECK(folder.size() + 1 >= text->size() && folder.size() <= text->size());
    }
  }
  return 0;
}
