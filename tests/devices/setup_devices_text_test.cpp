// The texts of the driver cameras' renaming: display names, the instance ids
// of the driver's devices and the registry key built from them. Also built
// natively with sanitizers (native-check.sh).
#include <gtest/gtest.h>

#include <string>

#include "client/media/setup_devices_text.h"

namespace {

// The plain name is a fixed text; a numbered name adds " #" and the number in decimal without
// padding, so 12 gives "#12".
TEST(SetupDevicesText, DisplayNames) {
  EXPECT_EQ(devices::kPlainCameraName, L"Vendrix Tavro");
  EXPECT_EQ(devices::NumberedCameraName(1), L"Vendrix Tavro #1");
  EXPECT_EQ(devices::NumberedCameraName(12), L"Vendrix Tavro #12");
}

TEST(SetupDevicesText, InstanceIdsOfTheDriversDevices) {
  struct {
    std::wstring id;
    bool valid;
    const wchar_t* digits;
  } cases[] = {
      {L"ROOT\\IMAGE\\0000", true, L"0000"},
      {L"root\\Image\\0042", true, L"0042"},
      {L"ROOT\\IMAGE\\9999", true, L"9999"},
      {L"ROOT\\IMAGE\\123", false, nullptr},
      {L"ROOT\\IMAGE\\12345", false, nullptr},
      {L"ROOT\\IMAGE\\00a1", false, nullptr},
      {L"ROOT\\IMAGE\\ 001", false, nullptr},
      {L"ROOT\\IMAGE\\+001", false, nullptr},
      {L"ROOT\\IMAGE\\0001\\", false, nullptr},
      {L"\\ROOT\\IMAGE\\001", false, nullptr},
      {L"ROOT/IMAGE/0001", false, nullptr},
      {L"ROOT\\WEBCAM\\01", false, nullptr},
      {L"USB\\VID_046D&PID_0825\\6&2A3B&0&1234", false, nullptr},
      {L"XROOT\\IMAGE\\0001", false, nullptr},
      {std::wstring(L"ROOT\\IMAGE\\00\0" L"1", 15), false, nullptr},
      {L"ROOT\\IMAG\u00C9\\0001", false, nullptr},
      {L"", false, nullptr},
  };
  for (const auto& c : cases) {
    // The sentinel shows that a rejected id leaves the output as it was; the id's size in the
    // message tells the embedded-null case apart from the others.
    std::wstring digits = L"unchanged";
    EXPECT_EQ(devices::ParseImageInstanceId(c.id, &digits), c.valid) << c.id.size();
    EXPECT_EQ(digits, c.valid ? c.digits : L"unchanged");
  }
  // A null output pointer still gets the verdict.
  EXPECT_TRUE(devices::ParseImageInstanceId(L"ROOT\\IMAGE\\0001", nullptr));
}

// Only the four digits vary: they sit between ROOT#IMAGE# and the interface GUID in an otherwise
// fixed path.
TEST(SetupDevicesText, CaptureInterfaceKey) {
  EXPECT_EQ(devices::CaptureInterfaceKey(L"0003"),
            L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\"
            L"##?#ROOT#IMAGE#0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\#GLOBAL\\Device Parameters");
}

// Only A to Z fold: '[' and '{' differ by 32 like a letter pair but stay unequal, and so do
// accented letters.
TEST(SetupDevicesText, AsciiCaseOnly) {
  EXPECT_TRUE(devices::EqualsAsciiNoCase(L"Vendrix", L"vENDRIX"));
  EXPECT_TRUE(devices::EqualsAsciiNoCase(L"", L""));
  EXPECT_FALSE(devices::EqualsAsciiNoCase(L"Vendrix", L"Vendrix "));
  EXPECT_FALSE(devices::EqualsAsciiNoCase(L"Tavro", L"Tavr"));
  EXPECT_FALSE(devices::EqualsAsciiNoCase(L"\u00E9", L"\u00C9")) << "only ASCII letters fold";
  EXPECT_FALSE(devices::EqualsAsciiNoCase(L"[", L"{")) << "not a letter";
}

}  // namespace
