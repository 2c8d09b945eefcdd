// File names of recordings and snapshots: the local time as
// "YYYY-MM-DD hhmmss" with the extension, in the save folder. A name is
// never handed out twice and never names an existing file: a second name
// within the same second gets " (2)", then " (3)", ... before the
// extension, so nothing already saved is overwritten.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>

class CaptureNames {
public:
  using ExistsFn = std::function<bool(const std::wstring& path)>;
  // `exists` tells whether a file is there (PathFileExistsW by default).
  explicit CaptureNames(ExistsFn exists = nullptr);

  // folder + "\" + the name for `time` + extension (".mp4", ".jpg").
  std::wstring Next(const std::wstring& folder, const SYSTEMTIME& time, const wchar_t* extension);

private:
  ExistsFn exists_;
  std::wstring lastStamp_;
  std::set<std::wstring> given_;  // names handed out for lastStamp_, in lower case
};
