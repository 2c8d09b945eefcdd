// The strings file and its tables, independent of the Windows API:
//
//   <strings>            root, named exactly so
//     <en>               a language section, matched ignoring case; may repeat
//       <Key>Text</Key>  an entry: the element name is the key, its first
//                        child (text or CDATA) the text
//     </en>
//   </strings>
//
// ParseStringsDocument fills the table of the chosen language and the
// English fallback table; FindString matches keys of equal length ignoring
// the case of A-Z. Also: the language codes of the primary language ids and
// the list of keys the program asks for (the shipped file must hold them all
// in its "en" section).
//
// Pure code (tinyxml2, no windows.h): also compiled natively for tests and
// fuzzing. Text is UTF-16 in std::wstring on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StringEntry {
  std::wstring key;
  std::wstring text;
};
using StringTable = std::vector<StringEntry>;

struct StringTables {
  StringTable main;      // the chosen language, in document order
  StringTable fallback;  // "en", when it is not the chosen language
};

// Parses a strings document (UTF-8, an optional byte-order mark) for the
// language `code`. False, with both tables empty, when the document is not
// well-formed XML or has no "strings" root.
bool ParseStringsDocument(const char* data, size_t size, std::string_view code, StringTables& out);

// The first entry of `table` whose key matches, or null.
const StringEntry* FindString(const StringTable& table, std::wstring_view key);

// Same length and equal but for the case of the letters A-Z.
bool KeysEqual(std::wstring_view a, std::wstring_view b);

// UTF-8 to UTF-16. A byte that does not start a valid, shortest-form
// sequence becomes U+FFFD; code points above U+FFFF become surrogate pairs.
std::wstring Utf8ToUtf16(std::string_view utf8);

// The strings-file section of a primary language id: 4 "zh", 7 "de",
// 10 "es", 17 "ja", 18 "ko", 22 "pt", 25 "ru", any other "en".
const char* LanguageCodeFor(uint32_t primaryLanguageId);

// Keys whose text is a font face name; answered from the chosen language
// only, never from the English section.
inline constexpr const wchar_t* kFontKeys[] = {L"MainUIFont", L"VideoTextFont", L"VideoSubTextFont"};

// Every key the program asks for, fonts included.
inline constexpr const wchar_t* kStringKeys[] = {
    // Tray menu (its item texts are keys) and tray texts.
    L"MenuPreview", L"MenuAudioDevice", L"MenuSettings", L"MenuLanguage", L"MenuLanguageEN", L"MenuLanguageZH",
    L"MenuLanguageDE", L"MenuLanguageRU", L"MenuLanguageJA", L"MenuLanguageKO", L"MenuLanguageES",
    L"MenuLanguagePT", L"MenuHardware", L"MenuStartup", L"MenuHelp", L"MenuAbout", L"MenuExit",
    L"MenuAudioSonvix", L"CameraConnected", L"CameraDisconnected", L"CameraNotConnected", L"CameraNotconnected",
    L"Confirm", L"ConfirmExit",
    // Audio-device list.
    L"MenuAudioNone",
    // Main frame.
    L"ProtocolError",
    // Toolbar and status text.
    L"Snapshot", L"Record", L"Stop", L"Settings",
    // Idle screen.
    L"ScanApp", L"WaitForConnection",
    // Phone Settings dialog.
    L"GrpVideo", L"S_FrontCam", L"S_Orientation", L"S_VideoSize", L"S_FPS", L"S_VideoQuality", L"GrpAudio",
    L"S_EnableAudio", L"S_AudioQuality", L"GrpOthers", L"S_SaveFolder", L"S_MultipleInstances", L"OK", L"Cancel",
    L"S_Landscape", L"S_Portrait", L"S_Quality_Low", L"S_Quality_Medium", L"S_Quality_High",
    // About dialog.
    L"About", L"HomePage", L"Copyright",
    // Font faces.
    L"MainUIFont", L"VideoTextFont", L"VideoSubTextFont"};
