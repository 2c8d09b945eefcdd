#include "filters/source/source_settings.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

HKEY CreateKey(const wchar_t* key, DWORD* disposition) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, disposition) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return h;
}

}  // namespace

KestraSourceSettings LoadSourceSettings(const wchar_t* key) {
  KestraSourceSettings s;
  DWORD disposition = 0;
  HKEY h = CreateKey(key, &disposition);
  if (!h) return s;
  if (disposition == REG_CREATED_NEW_KEY) {
    RegSetValueExW(h, L"Settings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&s), sizeof(s));
  } else {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h, L"Settings", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY &&
        size > 0 && size <= 4096) {
      std::vector<BYTE> data(size);
      if (RegQueryValueExW(h, L"Settings", nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
        std::memcpy(&s, data.data(), size < sizeof(s) ? size : sizeof(s));
      }
    }
  }
  RegCloseKey(h);
  return s;
}

bool SaveSourceSettings(const KestraSourceSettings& settings, const wchar_t* key) {
  DWORD disposition = 0;
  HKEY h = CreateKey(key, &disposition);
  if (!h) return false;
  const bool ok = RegSetValueExW(h, L"Settings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&settings),
                                 sizeof(settings)) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

void WriteUsingApp(const wchar_t* path, const wchar_t* key) {
  DWORD disposition = 0;
  HKEY h = CreateKey(key, &disposition);
  if (!h) return;
  const size_t len = path ? wcslen(path) : 0;
  RegSetValueExW(h, L"UsingApp", 0, REG_SZ, reinterpret_cast<const BYTE*>(path ? path : L""),
                 static_cast<DWORD>(len * sizeof(wchar_t)));
  RegCloseKey(h);
}
