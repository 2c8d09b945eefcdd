// The device number of a virtual camera driver's device, read from the
// device path that the system device enumerator gives for it, e.g.
//   \\?\root#image#0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global
// The number is sent back to the driver in KestraNameRecord. Pure text
// handling, no Windows header: the path comes from the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Finds "root#image#" (ASCII letters compared without regard to case) at a
// position above 0, followed by more than four characters; the next four
// characters are read as an unsigned decimal number the way wcstoul reads
// them (leading white space and a sign allowed, reading stops at the first
// non-digit). Returns false, leaving *number alone, when the path has no
// such part or the four characters hold no number (or a negative one).
inline bool ParseKestraDeviceNumber(std::wstring_view path, uint32_t* number) {
  static constexpr std::wstring_view kMarker = L"root#image#";
  auto fold = [](wchar_t c) -> wchar_t { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; };
  size_t found = std::wstring_view::npos;
  for (size_t i = 0; i + kMarker.size() <= path.size(); ++i) {
    size_t k = 0;
    while (k < kMarker.size() && fold(path[i + k]) == kMarker[k]) ++k;
    if (k == kMarker.size()) {
      found = i;
      break;
    }
  }
  if (found == std::wstring_view::npos || found == 0) return false;
  const size_t p = found + kMarker.size();
  if (!(p + 4 < path.size())) return false;

  std::wstring_view digits = path.substr(p, 4);
  size_t i = 0;
  while (i < digits.size() && (digits[i] == L' ' || (digits[i] >= L'\t' && digits[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < digits.size() && (digits[i] == L'+' || digits[i] == L'-')) negative = digits[i++] == L'-';
  uint32_t value = 0;
  size_t start = i;
  while (i < digits.size() && digits[i] >= L'0' && digits[i] <= L'9') value = value * 10 + uint32_t(digits[i++] - L'0');
  if (i == start) return false;
  if (negative && value != 0) return false;  // wcstoul would wrap it to a huge value
  if (number) *number = value;
  return true;
}
