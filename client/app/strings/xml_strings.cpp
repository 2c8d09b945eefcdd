/*
 * Reads the strings file next to the program and keeps its tables in one process-wide XMLStrings.
 * The file is read whole into memory, and parsing is handed to ParseStringsDocument. A text lookup
 * tries the chosen language, then English, then returns the key itself. A font lookup skips
 * English and falls back to the system message-font face, which is read once at construction.
 * Until Load succeeds, every GetString returns its key.
 */
#include "client/app/strings/xml_strings.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The face name of the system's message font.
std::wstring MessageFontFace() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  // If the call fails, the face is empty, and GetFont hands that empty name to callers.
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return std::wstring();
  return metrics.lfMessageFont.lfFaceName;
}

// The whole file in memory; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  // Binary mode passes the bytes to the parser with no line-ending translation.
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return false;
  out.clear();
  char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  // fread also returns 0 on a read error, so ferror separates that case from a plain end of file.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

XMLStrings& XMLStrings::GetInstance() {
  static XMLStrings instance;
  return instance;
}

XMLStrings::XMLStrings() : defaultFace_(MessageFontFace()) {}

XMLStrings::~XMLStrings() = default;

bool XMLStrings::Load(const std::wstring& path, const char* code) {
  tables_.main.clear();
  tables_.fallback.clear();
  std::string content;
  if (!ReadWholeFile(path, content)) return false;
  // A null code is read as "en".
  return ParseStringsDocument(content.data(), content.size(), code ? code : "en", tables_);
}

bool XMLStrings::LoadLanguage(const std::wstring& programFolder, uint32_t primaryLanguageId) {
  return Load(StringsFilePath(programFolder), LanguageCodeFor(primaryLanguageId));
}

std::wstring XMLStrings::GetString(std::wstring_view key) const {
  if (const StringEntry* e = FindString(tables_.main, key)) return e->text;
  if (const StringEntry* e = FindString(tables_.fallback, key)) return e->text;
  // Example: GetString(L"Foo") with no entry in either table returns L"Foo", so the user sees the
  // raw key.
  return std::wstring(key);
}

bool XMLStrings::HasString(std::wstring_view key) const {
  return FindString(tables_.main, key) != nullptr || FindString(tables_.fallback, key) != nullptr;
}

const wchar_t* XMLStrings::GetFont(std::wstring_view key) const {
  // The pointer points into a table entry and becomes invalid when Load clears the tables.
  if (const StringEntry* e = FindString(tables_.main, key)) return e->text.c_str();
  return defaultFace_.c_str();
}

std::wstring GetLocalString(std::wstring_view key) { return XMLStrings::GetInstance().GetString(key); }

std::wstring StringsFilePath(const std::wstring& programFolder) {
  return programFolder + L"\\resource\\strings.xml";
}
