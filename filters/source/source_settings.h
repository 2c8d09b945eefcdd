// The camera source's stored settings: the 28-byte record
// KestraSourceSettings, kept as the binary value "Settings" under
// HKCU "Software\Vendrix\Tavro\Source", and the value "UsingApp" (the program
// that started the camera last).
//
// The stored record is outside input: any program of the user can write the
// value, and every camera application reads it. DecodeSourceSettings turns
// whatever bytes are stored into a record the camera can always work with
// (SanitiseSourceSettings), so a bad value never leaves the camera unusable.
//
//   KestraSourceSettings s = LoadSourceSettings();   // defaults when missing
//   s.scaleMode = KestraScaleFill; SaveSourceSettings(s);
//
// This header and the codec (settings_codec.cpp) are pure C++ (no windows.h);
// the registry access lives in source_settings.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/kestra_settings.h"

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

constexpr size_t kSourceSettingsBytes = 28;

// Limits of a usable record (the largest frame the camera offers, and the
// longest frame interval it announces).
constexpr int32_t kMaxSettingsWidth = 4096;
constexpr int32_t kMaxSettingsHeight = 2160;
constexpr int32_t kMaxFrameInterval = 640000000;

// Replaces every field the camera cannot work with by its default:
//   width outside 2..4096, height outside 1..2160: the default of that field;
//   an odd width is rounded down (YUY2 pixels come in pairs);
//   frameInterval outside 1..640,000,000 (100 ns): 400000;
//   colorFormat outside 0..3: 1 (RGB24); scaleMode outside 0..2: 0 (fit);
//   launchClient and fixedRate: 1 when nonzero.
// The reserved field and the padding are kept.
KestraSourceSettings SanitiseSourceSettings(const KestraSourceSettings& in);

// The record stored in `size` bytes: the defaults, overlaid with every field
// whose bytes are all present (a short value leaves the later fields at their
// defaults; bytes past 28 are ignored), then sanitised. `data` may be null
// when `size` is 0.
KestraSourceSettings DecodeSourceSettings(const uint8_t* data, size_t size);
// The 28 stored bytes of a record.
void EncodeSourceSettings(const KestraSourceSettings& settings, uint8_t out[kSourceSettingsBytes]);

// --- Registry (source_settings.cpp) -------------------------------------------

// Registry key of the source, under HKEY_CURRENT_USER.
constexpr const wchar_t* kSourceRegistryKey = L"Software\\Vendrix\\Tavro\\Source";

// Loading: the defaults; a key that did not exist is created holding them;
// otherwise a binary "Settings" value is decoded (any other type leaves the
// defaults). The result is always sanitised.
KestraSourceSettings LoadSourceSettings(const wchar_t* key = kSourceRegistryKey);
// Writes the 28 bytes as "Settings" (creating the key when needed).
bool SaveSourceSettings(const KestraSourceSettings& settings, const wchar_t* key = kSourceRegistryKey);

// "UsingApp": the path's characters without a terminating NUL; empty clears.
void WriteUsingApp(const wchar_t* path, const wchar_t* key = kSourceRegistryKey);
// The stored "UsingApp" text, at most 260 characters; empty when missing.
std::wstring ReadUsingApp(const wchar_t* key = kSourceRegistryKey);
