/*
 * Keeps the settings record and the last-using application path as values under an
 * HKEY_CURRENT_USER key. Each load and save opens the key afresh and closes it before returning,
 * and the record bytes pass through the codec in both directions.
 */
#include "filters/source/source_settings.h"

#include <windows.h>

#include <vector>

namespace {

constexpr DWORD kMaxUsingAppChars = 260;

// Creates the key or opens an existing one with full access. The disposition tells which happened,
// and failure gives null.
HKEY CreateKey(const wchar_t* key, DWORD* disposition) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, disposition) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return h;
}

bool WriteRecord(HKEY h, const KestraSourceSettings& settings) {
  uint8_t bytes[kSourceSettingsBytes];
  EncodeSourceSettings(settings, bytes);
  return RegSetValueExW(h, L"Settings", 0, REG_BINARY, bytes, sizeof(bytes)) == ERROR_SUCCESS;
}

}  // namespace

KestraSourceSettings LoadSourceSettings(const wchar_t* key) {
  DWORD disposition = 0;
  HKEY h = CreateKey(key, &disposition);
  // With no key at all, the defaults come back unsaved.
  if (!h) return KestraSourceSettings();
  KestraSourceSettings s;
  if (disposition == REG_CREATED_NEW_KEY) {
    // A newly made key is seeded with the defaults, so a later reader finds a record.
    WriteRecord(h, s);
  } else {
    // Read at most the record's bytes; a longer value is cut (ERROR_MORE_DATA
    // still fills the buffer on Windows, but not everywhere: ask for the size
    // first and read the whole value when it is small).
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h, L"Settings", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
      // Sizes 1..4096 are read whole; a zero or larger size gets a 28-byte buffer instead.
      std::vector<uint8_t> data(size > 0 && size <= 4096 ? size : kSourceSettingsBytes);
      DWORD got = static_cast<DWORD>(data.size());
      if (RegQueryValueExW(h, L"Settings", nullptr, &type, data.data(), &got) == ERROR_SUCCESS &&
          type == REG_BINARY) {
        // Only the bytes actually returned are decoded, never more than the buffer holds.
        s = DecodeSourceSettings(data.data(), got < data.size() ? got : data.size());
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
  const bool ok = WriteRecord(h, settings);
  RegCloseKey(h);
  return ok;
}

void WriteUsingApp(const wchar_t* path, const wchar_t* key) {
  DWORD disposition = 0;
  HKEY h = CreateKey(key, &disposition);
  if (!h) return;
  const size_t len = path ? wcslen(path) : 0;
  // The byte count excludes the terminator; a null path stores an empty string.
  RegSetValueExW(h, L"UsingApp", 0, REG_SZ, reinterpret_cast<const BYTE*>(path ? path : L""),
                 static_cast<DWORD>(len * sizeof(wchar_t)));
  RegCloseKey(h);
}

std::wstring ReadUsingApp(const wchar_t* key) {
  HKEY h = nullptr;
  // The key is opened read-only, so reading never creates it.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return std::wstring();
  std::wstring result;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(h, L"UsingApp", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 65536) {
    // Stored without a terminator; the buffer supplies one.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    if (RegQueryValueExW(h, L"UsingApp", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
        ERROR_SUCCESS) {
      // The character count is clamped so the buffer's final NUL is kept. The text is then cut at
      // its first NUL and at 260 characters, so a value holding "abc", a NUL and more characters
      // yields "abc".
      const size_t chars = got / sizeof(wchar_t) < buffer.size() ? got / sizeof(wchar_t) : buffer.size() - 1;
      result.assign(buffer.data(), chars);
      const size_t nul = result.find(L'\0');
      if (nul != std::wstring::npos) result.resize(nul);
      if (result.size() > kMaxUsingAppChars) result.resize(kMaxUsingAppChars);
    }
  }
  RegCloseKey(h);
  return result;
}
