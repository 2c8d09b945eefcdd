// Localised texts of the client's user interface.
//
// XMLStrings holds the texts of one language, loaded from the strings file
// "resource\strings.xml" next to the program (format: strings_table.h). A
// text is asked for by key: the chosen language's text, else the English
// text, else the key itself. It also names the font faces of the main window
// and the idle screen (the keys "MainUIFont", "VideoTextFont",
// "VideoSubTextFont"), from the chosen language only, else the system's
// message font.
//
// Texts are returned by value, so an answer never refers to a caller's
// temporary key or to a table that a later Load replaces.
//
// Used on the UI thread; loading and lookups take no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/app/strings/strings_table.h"

class XMLStrings {
public:
  // The process's one instance, made on first use.
  static XMLStrings& GetInstance();

  XMLStrings();  // reads the default face name; the tables stay empty
  virtual ~XMLStrings();
  XMLStrings(const XMLStrings&) = delete;
  XMLStrings& operator=(const XMLStrings&) = delete;

  // Rebuilds both tables from the file for the language `code` ("en",
  // "zh", ...). A file that is missing, unreadable, not well-formed or has no
  // "strings" root leaves both tables empty. True when the file was read.
  bool Load(const std::wstring& path, const char* code);
  // Load of programFolder + "\resource\strings.xml" for a primary language id.
  bool LoadLanguage(const std::wstring& programFolder, uint32_t primaryLanguageId);

  std::wstring GetString(std::wstring_view key) const;
  // True when the chosen language or English has a text for the key.
  bool HasString(std::wstring_view key) const;
  // A NUL-terminated face name, valid until the next Load.
  const wchar_t* GetFont(std::wstring_view key) const;

  const std::wstring& DefaultFace() const { return defaultFace_; }

private:
  StringTables tables_;
  std::wstring defaultFace_;
};

// The localised text of `key` (XMLStrings::GetInstance().GetString).
std::wstring GetLocalString(std::wstring_view key);

// The strings file next to a program folder: folder + "\resource\strings.xml".
std::wstring StringsFilePath(const std::wstring& programFolder);
