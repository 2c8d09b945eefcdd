// Decoding of raw stored settings values (pure code: this file also builds
// natively, see native-check.sh). The registry round trip is in
// registry_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/app/settings/settings_values.h"

namespace {

using settings::DecodeDword;
using settings::DecodeString;

// DecodeDword gives a value only for the DWORD type with exactly four bytes, read little-endian,
// so {0x78, 0x56, 0x34, 0x12} gives 0x12345678. A text or binary value of four bytes, or a DWORD
// of any other length, gives nullopt.
TEST(SettingsValues, DwordNeedsTypeDwordAndFourBytes) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    std::optional<uint32_t> value;
  } cases[] = {
      {"little-endian", settings::kTypeDword, {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
      {"text \"1\" of four bytes", settings::kTypeString, {'1', 0, 0, 0}, std::nullopt},
      {"binary, four bytes", 3, {1, 0, 0, 0}, std::nullopt},
      {"no data", settings::kTypeDword, {}, std::nullopt},
      {"three bytes", settings::kTypeDword, {1, 0, 0}, std::nullopt},
      {"eight bytes", settings::kTypeDword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeDword(c.type, c.data.data(), c.data.size()), c.value);
  }
}

// DecodeString accepts only the string type and reads whole UTF-16 units little-endian. It stops
// at the first NUL unit and ignores an odd trailing byte. It needs at least one full unit, so one
// byte or none gives nullopt while a lone NUL gives an empty string.
TEST(SettingsValues, StringEndsAtNulOrEndOfData) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    std::optional<std::wstring> text;
  } cases[] = {
      {"with NUL", settings::kTypeString, {'a', 0, 'b', 0, 0, 0}, std::wstring(L"ab")},
      {"without NUL", settings::kTypeString, {'a', 0, 'b', 0}, std::wstring(L"ab")},
      {"embedded NUL", settings::kTypeString, {'a', 0, 0, 0, 'b', 0}, std::wstring(L"a")},
      {"only a NUL", settings::kTypeString, {0, 0}, std::wstring()},
      {"odd trailing byte", settings::kTypeString, {'a', 0, 'b'}, std::wstring(L"a")},
      {"one byte", settings::kTypeString, {'a'}, std::nullopt},
      {"no data", settings::kTypeString, {}, std::nullopt},
      {"UTF-16 unit", settings::kTypeString, {0x2D, 0x4E}, std::wstring(1, wchar_t(0x4E2D))},
      {"expandable text", 2, {'a', 0, 0, 0}, std::nullopt},
      {"a DWORD", settings::kTypeDword, {'a', 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeString(c.type, c.data.data(), c.data.size()), c.text);
  }
}

// A value inside the setting's range is kept; otherwise, or when nothing was decoded, the
// setting's default is returned. For HwAccel, 5 is kept and 6 or a missing value gives 1, and
// AudioMute keeps even 0xFFFFFFFF.
TEST(SettingsValues, OutOfRangeGivesTheDefault) {
  EXPECT_EQ(settings::ValueOrDefault(settings::kHwAccel, 5u), 5u);
  EXPECT_EQ(settings::ValueOrDefault(settings::kHwAccel, 6u), 1u);
  EXPECT_EQ(settings::ValueOrDefault(settings::kHwAccel, std::nullopt), 1u);
  EXPECT_EQ(settings::ValueOrDefault(settings::kAudioMute, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Only one trailing backslash or slash is removed, so a doubled separator keeps one. A lone
// separator and the empty string come back as they are.
TEST(SettingsValues, SaveFolderLosesOneTrailingSeparator) {
  EXPECT_EQ(settings::TrimSaveFolder(L"C:\\Videos\\"), L"C:\\Videos");
  EXPECT_EQ(settings::TrimSaveFolder(L"C:\\Videos/"), L"C:\\Videos");
  EXPECT_EQ(settings::TrimSaveFolder(L"C:\\Videos\\\\"), L"C:\\Videos\\");
  EXPECT_EQ(settings::TrimSaveFolder(L"\\"), L"\\");
  EXPECT_EQ(settings::TrimSaveFolder(L""), L"");
}

}  // namespace
