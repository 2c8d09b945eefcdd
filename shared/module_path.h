// The full path of a module's file (null: the program), however long:
// GetModuleFileNameW asked again with a larger buffer while it truncates.
// Empty when the path cannot be read.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline std::wstring ModuleFilePath(HMODULE module = nullptr) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::wstring();  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}
