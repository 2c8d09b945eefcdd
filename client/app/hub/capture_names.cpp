/*
 * Builds capture paths from a timestamp to the second plus a counter. Two checks guard each name
 * in Next: the set of names already handed out for the current second catches repeats within this
 * run, and the exists callback catches files already on disk.
 */
#include "client/app/hub/capture_names.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwctype>

CaptureNames::CaptureNames(ExistsFn exists) : exists_(std::move(exists)) {
  // With no callback given, existence is asked of the file system.
  if (!exists_) exists_ = [](const std::wstring& path) { return PathFileExistsW(path.c_str()) != FALSE; };
}

std::wstring CaptureNames::Next(const std::wstring& folder, const SYSTEMTIME& time, const wchar_t* extension) {
  // Pads to two digits: 7 gives "07", 12 stays "12".
  auto two = [](WORD n) { return std::wstring(n < 10 ? L"0" : L"") + std::to_wstring(n); };
  const std::wstring stamp = std::to_wstring(time.wYear) + L"-" + two(time.wMonth) + L"-" + two(time.wDay) + L" " +
                             two(time.wHour) + two(time.wMinute) + two(time.wSecond);
  const std::wstring base = folder + L"\\" + stamp;
  // Names of earlier seconds cannot come again; their files speak for them.
  if (stamp != lastStamp_) {
    given_.clear();
    lastStamp_ = stamp;
  }
  // n = 1 adds no suffix. If that name is taken, n = 2 tries base + " (2)" + extension, and so on
  // until a name is free.
  for (int n = 1;; ++n) {
    std::wstring path = base + (n == 1 ? std::wstring() : L" (" + std::to_wstring(n) + L")") + extension;
    // Windows file names ignore case.
    std::wstring key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
    // A name given earlier in this second is skipped even if its file has not been written yet.
    if (given_.count(key) || exists_(path)) continue;
    given_.insert(key);
    return path;
  }
}
