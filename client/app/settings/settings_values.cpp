/*
 * Turns raw registry bytes into DWORD and UTF-16 text values, replaces out-of-range DWORDs with
 * the setting's default, and builds the save-folder and autostart texts; it works only on plain
 * bytes.
 */
#include "client/app/settings/settings_values.h"

#include "shared/byte_order.h"

namespace settings {

std::optional<uint32_t> DecodeDword(uint32_t type, const uint8_t* data, size_t size) {
  if (type != kTypeDword || size != 4 || data == nullptr) return std::nullopt;
  return LoadLe32(data);
}

std::optional<std::wstring> DecodeString(uint32_t type, const uint8_t* data, size_t size) {
  if (type != kTypeString || size < 2 || data == nullptr) return std::nullopt;
  std::wstring text;
  // Steps two bytes at a time while a whole unit remains; with size 5 the units are bytes 0–1 and
  // 2–3, and byte 4 is dropped.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(LoadLe16(data + i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

uint32_t ValueOrDefault(const DwordSetting& setting, std::optional<uint32_t> stored) {
  if (!stored || *stored > setting.maxValue) return setting.defaultValue;
  return *stored;
}

std::wstring TrimSaveFolder(std::wstring folder) {
  if (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

std::wstring AutoRunCommand(const std::wstring& programPath) {
  return L"\"" + programPath + L"\" /silent";
}

}  // namespace settings
