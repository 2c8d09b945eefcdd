// The client's stored settings, independent of the registry API: where they
// live, the name, type, default and accepted range of every value, and the
// decoding of a value's raw stored bytes. A value of the wrong type or size,
// or outside its range, reads as absent, so its default applies.
//
// Pure code (no windows.h): it is also compiled natively for tests and
// fuzzing. win_registry.h reads and writes these values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace settings {

// Registry value types, as the numbers the registry stores (REG_SZ, REG_DWORD).
constexpr uint32_t kTypeString = 1;
constexpr uint32_t kTypeDword = 4;

// Under HKEY_CURRENT_USER.
constexpr const wchar_t* kClientKey = L"Software\\vendrix\\Tavro\\Client";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The autostart value under kRunKey.
constexpr const wchar_t* kAutoRunValue = L"Tavro";

// A REG_DWORD value of the client key with its default and its largest
// accepted value (the smallest is 0).
struct DwordSetting {
  const wchar_t* name;
  uint32_t defaultValue;
  uint32_t maxValue;
};

// 0 until the first completed phone connection, then 1.
constexpr DwordSetting kConnectedCount{L"ConnectedCount", 0, 1};
// 1-based number of the chosen virtual microphone, 0 for none. The tray
// menu has room for 99 audio entries.
constexpr DwordSetting kAudioAuvra{L"AudioAuvra", 0, 99};
// Any non-zero value means the no-audio entry is chosen.
constexpr DwordSetting kAudioMute{L"AudioMute", 0, UINT32_MAX};
// Decoder mode plus one: 0 software, 1 automatic hardware, 2..5 one decoder type.
constexpr DwordSetting kHwAccel{L"HwAccel", 1, 5};
// Primary language id (low ten bits of a LANGID); 0 follows the user's UI language.
constexpr DwordSetting kLanguage{L"Language", 0, 0x3FF};
// Id of the last news item the user opened; news ids run from 0 to 2^31 - 1.
constexpr DwordSetting kLatestNews{L"LatestNews", 0, 0x7FFFFFFF};

// REG_SZ values of the client key.
constexpr const wchar_t* kAudioDevice = L"AudioDevice";
constexpr const wchar_t* kSaveFolder = L"SaveFolder";

// A stored DWORD: type REG_DWORD with exactly 4 bytes of data; anything
// else (a text "1", a 2- or 8-byte value, binary data) is unreadable.
std::optional<uint32_t> DecodeDword(uint32_t type, const uint8_t* data, size_t size);

// A stored text: type REG_SZ with at least one whole UTF-16 unit; the text
// is the units up to the first NUL or the end of the data (a trailing odd
// byte is not part of it). Units are copied as they are.
std::optional<std::wstring> DecodeString(uint32_t type, const uint8_t* data, size_t size);

// The stored value when it is present and within the setting's range, else
// the setting's default.
uint32_t ValueOrDefault(const DwordSetting& setting, std::optional<uint32_t> stored);

// HwAccel <-> decoder mode (-1 software, 0 automatic hardware, 1..4 one type).
constexpr int kMinDecoderMode = -1;
constexpr int kMaxDecoderMode = 4;
inline int DecoderModeFromHwAccel(uint32_t hwAccel) { return static_cast<int>(hwAccel) - 1; }
inline bool IsValidDecoderMode(int mode) { return mode >= kMinDecoderMode && mode <= kMaxDecoderMode; }

// Everything the client reads at start, defaults applied.
struct ClientSettings {
  uint32_t connectedCount = kConnectedCount.defaultValue;
  // Endpoint id of the chosen audio output, "mute" for none; empty when not
  // stored (the caller then takes the default render endpoint).
  std::wstring audioDevice;
  uint32_t audioAuvra = kAudioAuvra.defaultValue;
  bool audioMute = false;
  int decoderMode = DecoderModeFromHwAccel(kHwAccel.defaultValue);
  // 0: follow the user's UI language (not written back).
  uint32_t language = kLanguage.defaultValue;
  uint32_t latestNews = kLatestNews.defaultValue;
  // As stored; empty when absent or unreadable.
  std::wstring saveFolder;
};

// A stored save folder as it is used: a text longer than one character that
// ends in a backslash or a slash loses that one last character.
std::wstring TrimSaveFolder(std::wstring folder);

// The autostart value's text: the program path in double quotes, a blank
// and "/silent".
std::wstring AutoRunCommand(const std::wstring& programPath);

}  // namespace settings
