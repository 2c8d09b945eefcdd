// The strings file in the program folder, as it ships: an English text for
// every key the program asks for, and each language of the tray's menu
// complete against English, section by section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "client/app/strings/xml_strings.h"
#include "tests/appcore/test_paths.h"

namespace {

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::string ShippedFile() {
  std::string bytes;
  FILE* f = _wfopen(StringsFilePath(WinePathFromEnv("TAVRO_DIST_DIR")).c_str(), L"rb");
  if (!f) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// The entries of one section, in file order.
StringTable Section(const std::string& file, const char* code) {
  StringTables tables;
  EXPECT_TRUE(ParseStringsDocument(file.data(), file.size(), code, tables)) << "the strings file does not parse";
  return tables.main;
}

// What a translation keeps of the English text: printf-style and numbered
// placeholders, line breaks and tabs, and menu mnemonics ("&"), in order.
std::vector<std::wstring> Placeholders(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'%' && i + 1 < text.size()) {
      size_t j = i + 1;
      while (j < text.size() && wcschr(L"-+ #0123456789.lhI", text[j])) ++j;
      if (j < text.size()) out.push_back(text.substr(i, j - i + 1));
      i = j;
    } else if (c == L'{') {
      const size_t close = text.find(L'}', i);
      if (close != std::wstring::npos) out.push_back(text.substr(i, close - i + 1));
    } else if (c == L'\n' || c == L'\t' || c == L'&') {
      out.push_back(std::wstring(1, c));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The shape a label or command keeps in every language: the spaces around
// a group box's caption, a label's closing colon, a command's ellipsis.
std::string Shape(const std::wstring& text) {
  std::string s;
  s += !text.empty() && iswspace(text.front()) ? "space first; " : "";
  s += !text.empty() && iswspace(text.back()) ? "space last; " : "";
  const wchar_t last = text.empty() ? 0 : text.back();
  s += last == L':' || last == 0xFF1A ? "colon; " : "";
  s += text.size() >= 3 && text.compare(text.size() - 3, 3, L"...") == 0 ? "ellipsis; " : "";
  return s;
}

bool InRange(wchar_t c, wchar_t first, wchar_t last) { return c >= first && c <= last; }

struct Language {
  const char* code;
  const wchar_t* face;  // of the three face keys: one Windows ships for the script
  // A character of the language's own script, when it has one of its own.
  bool (*ownScript)(wchar_t);
  // Keys whose text the language writes as English does.
  std::vector<std::wstring> sameAsEnglish;
};

bool Han(wchar_t c) { return InRange(c, 0x4E00, 0x9FFF); }
bool Japanese(wchar_t c) { return Han(c) || InRange(c, 0x3040, 0x30FF); }
bool Hangul(wchar_t c) { return InRange(c, 0xAC00, 0xD7AF); }
bool Cyrillic(wchar_t c) { return InRange(c, 0x0400, 0x04FF); }

const std::vector<Language>& Translations() {
  static const std::vector<Language> languages = {
      {"zh", L"Microsoft YaHei UI", Han, {}},
      {"de", L"Segoe UI", nullptr, {L"GrpVideo", L"GrpAudio", L"OK"}},
      {"es", L"Segoe UI", nullptr, {L"GrpAudio"}},
      {"ja", L"Yu Gothic UI", Japanese, {L"OK"}},
      {"ko", L"Malgun Gothic", Hangul, {}},
      {"pt", L"Segoe UI", nullptr, {L"OK"}},
      {"ru", L"Segoe UI", Cyrillic, {}},
  };
  return languages;
}

// The language menu's items, each in its own language and script, the same
// in every section, so that whoever cannot read the current language still
// finds theirs.
const std::map<std::wstring, std::wstring> kLanguageNames = {
    {L"MenuLanguageEN", L"English"}, {L"MenuLanguageZH", L"中文"},     {L"MenuLanguageDE", L"Deutsch"},
    {L"MenuLanguageRU", L"Русский"}, {L"MenuLanguageJA", L"日本語"},   {L"MenuLanguageKO", L"한국어"},
    {L"MenuLanguageES", L"Español"}, {L"MenuLanguagePT", L"Português"}};

bool IsFontKey(const std::wstring& key) {
  return std::any_of(std::begin(kFontKeys), std::end(kFontKeys), [&](const wchar_t* k) { return key == k; });
}

// The program folder's file holds an English text for every key the program
// asks for (font keys included); a language without a text falls back to it.
TEST(ShippedStrings, EnglishSectionHasEveryKey) {
  const std::wstring dist = WinePathFromEnv("TAVRO_DIST_DIR");
  ASSERT_FALSE(dist.empty()) << "TAVRO_DIST_DIR not set";
  XMLStrings strings;
  ASSERT_TRUE(strings.LoadLanguage(dist, 9)) << "cannot read " << Narrow(dist);
  for (const wchar_t* key : kStringKeys) {
    SCOPED_TRACE(Narrow(key));
    EXPECT_TRUE(strings.HasString(key));
    EXPECT_FALSE(strings.GetString(key).empty());
  }
  ASSERT_TRUE(strings.LoadLanguage(dist, 12));  // a language without a section
  for (const wchar_t* key : kStringKeys) EXPECT_TRUE(strings.HasString(key));
}

// Each language has exactly the keys of "en", in its order, each with a text
// of its own: not empty, not the English text (but for names, the faces of
// scripts that share English's, and words the language writes alike), in
// the language's script where it has one, with the English text's
// placeholders and shape.
TEST(ShippedStrings, EveryLanguageTranslatesEachEnglishText) {
  const std::string file = ShippedFile();
  ASSERT_FALSE(file.empty()) << "no strings file in the program folder";
  const StringTable english = Section(file, "en");
  ASSERT_FALSE(english.empty());
  for (const Language& language : Translations()) {
    SCOPED_TRACE(language.code);
    const StringTable section = Section(file, language.code);
    std::vector<std::wstring> keys, englishKeys;
    for (const StringEntry& e : section) keys.push_back(e.key);
    for (const StringEntry& e : english) englishKeys.push_back(e.key);
    EXPECT_EQ(keys, englishKeys) << "the keys of \"en\", each once, in its order";
    for (const StringEntry& e : section) {
      const StringEntry* en = FindString(english, e.key);
      if (!en) continue;
      SCOPED_TRACE(Narrow(e.key) + ": \"" + Narrow(e.text) + "\"");
      EXPECT_TRUE(std::any_of(e.text.begin(), e.text.end(), [](wchar_t c) { return !iswspace(c); })) << "empty";
      const bool name = kLanguageNames.count(e.key) != 0;
      const bool font = IsFontKey(e.key);
      const bool alike = std::count(language.sameAsEnglish.begin(), language.sameAsEnglish.end(), e.key) != 0;
      if (!name && !font && !alike) {
        EXPECT_NE(e.text, en->text) << "still the English text";
        if (language.ownScript) {
          EXPECT_TRUE(std::any_of(e.text.begin(), e.text.end(), language.ownScript)) << "not in the script";
        }
      }
      if (alike) {
        EXPECT_EQ(e.text, en->text) << "listed as written alike";
      }
      EXPECT_EQ(Placeholders(e.text), Placeholders(en->text)) << "English: \"" << Narrow(en->text) << "\"";
      if (!font) {
        EXPECT_EQ(Shape(e.text), Shape(en->text)) << "English: \"" << Narrow(en->text) << "\"";
      }
    }
  }
}

TEST(ShippedStrings, LanguageNamesInTheirOwnScriptsAndFacesForEachScript) {
  const std::string file = ShippedFile();
  ASSERT_FALSE(file.empty());
  std::vector<Language> all = Translations();
  all.insert(all.begin(), Language{"en", L"Segoe UI", nullptr, {}});
  for (const Language& language : all) {
    SCOPED_TRACE(language.code);
    const StringTable section = Section(file, language.code);
    for (const auto& name : kLanguageNames) {
      const StringEntry* e = FindString(section, name.first);
      ASSERT_NE(e, nullptr) << Narrow(name.first);
      EXPECT_EQ(e->text, name.second) << Narrow(name.first);
    }
    for (const wchar_t* key : kFontKeys) {
      const StringEntry* e = FindString(section, key);
      ASSERT_NE(e, nullptr) << Narrow(key);
      EXPECT_EQ(e->text, language.face) << Narrow(key);
    }
  }
}

}  // namespace
