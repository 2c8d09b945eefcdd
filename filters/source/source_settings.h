// The camera source's stored settings: the 28-byte record
// KestraSourceSettings, kept as the binary value "Settings" under
// HKCU "Software\Vendrix\Tavro\Source", and the value "UsingApp" (the program
// that started the camera last).
//
//   KestraSourceSettings s = LoadSourceSettings();   // defaults when missing
//   s.scaleMode = KestraScaleFill; SaveSourceSettings(s);
#pragma once

#include <cstdint>

// Little-endian, 28 bytes, stored as is.
struct KestraSourceSettings {
  int32_t width = 640;             // preferred output width
  int32_t height = 480;            // preferred output height
  int32_t frameInterval = 400000;  // 100 ns units (25 frames per second)
  int32_t colorFormat = 1;         // KestraColorFormat
  int32_t reserved = 0;
  int32_t scaleMode = 0;           // KestraScaleMode
  uint8_t launchClient = 1;        // a starting camera starts the client and tells it
  uint8_t fixedRate = 1;           // 1: paced by frameInterval; 0: frames follow the input
  uint8_t padding[2] = {0, 0};
};
static_assert(sizeof(KestraSourceSettings) == 28, "settings record is 28 bytes");

enum KestraColorFormat {
  KestraColorAll = 0,
  KestraColorRGB24 = 1,
  KestraColorRGB32 = 2,
  KestraColorYUY2 = 3,
};

// Registry key of the source, under HKEY_CURRENT_USER.
constexpr const wchar_t* kSourceRegistryKey = L"Software\\Vendrix\\Tavro\\Source";

// Defaults, overlaid with up to 28 stored bytes. A key that did not exist is
// created holding the defaults.
KestraSourceSettings LoadSourceSettings(const wchar_t* key = kSourceRegistryKey);
bool SaveSourceSettings(const KestraSourceSettings& settings, const wchar_t* key = kSourceRegistryKey);

// "UsingApp": the path's characters without a terminating NUL; empty clears.
void WriteUsingApp(const wchar_t* path, const wchar_t* key = kSourceRegistryKey);
