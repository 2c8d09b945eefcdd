/*
 * Builds and checks the strings the camera renaming works with: numbered display names, a strict
 * matcher for the camera driver's instance ids, and the registry key of a camera's capture
 * interface. The four digits that ParseImageInstanceId extracts are what CaptureInterfaceKey
 * expects.
 */
#include "client/media/setup_devices_text.h"

namespace devices {

namespace {
// Only A to Z are folded; any other unit, a non-ASCII letter included, must match exactly.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }
}  // namespace

std::wstring NumberedCameraName(int number) {
  // For example, 2 gives kPlainCameraName followed by " #2"; the number is not range-checked.
  return std::wstring(kPlainCameraName) + L" #" + std::to_wstring(number);
}

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool ParseImageInstanceId(std::wstring_view instanceId, std::wstring* digits) {
  static constexpr std::wstring_view kPrefix = L"ROOT\\IMAGE\\";
  // The prefix is 11 units, so only ids of exactly 15 units can pass: "ROOT\IMAGE\0001" does,
  // while "ROOT\IMAGE\00001" is rejected here.
  if (instanceId.size() != kPrefix.size() + 4) return false;
  if (!EqualsAsciiNoCase(instanceId.substr(0, kPrefix.size()), kPrefix)) return false;
  std::wstring_view tail = instanceId.substr(kPrefix.size());
  for (wchar_t c : tail) {
    if (c < L'0' || c > L'9') return false;
  }
  if (digits) digits->assign(tail);
  return true;
}

std::wstring CaptureInterfaceKey(std::wstring_view digits) {
  // The digits are inserted unchecked, in the interface-path form whose '#' stands for the
  // instance id's backslashes: 0001 yields ...\##?#ROOT#IMAGE#0001#{...}\#GLOBAL\Device
  // Parameters.
  return L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\"
         L"##?#ROOT#IMAGE#" +
         std::wstring(digits) + L"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\#GLOBAL\\Device Parameters";
}

}  // namespace devices
