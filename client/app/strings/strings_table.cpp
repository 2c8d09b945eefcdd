/*
 * Parses the strings XML with tinyxml2 into two vectors of key and text pairs: one for the chosen
 * language's sections and one for the English sections, with element names and texts decoded from
 * UTF-8 to UTF-16. Sections of the same language are appended in document order. Lookups scan a
 * table linearly and compare keys with only A-Z folded, so when a key repeats, the earliest entry
 * wins. LanguageCodeFor gives the section name that ParseStringsDocument is called with.
 */
#include "client/app/strings/strings_table.h"

#include <tinyxml2.h>

namespace {

// Only A-Z are folded; accented and other non-ASCII letters must match exactly.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Lengths must match, so a code of "en" does not match a section named "en-us".
bool NameEquals(const char* name, std::string_view code) {
  std::string_view n(name);
  if (n.size() != code.size()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char a = n[i], b = code[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The caller passes only code points up to U+10FFFF that are not surrogates. Example: U+1F600
// becomes 0xF600 after the subtraction, which gives the high unit 0xD800 + 0x3D = 0xD83D and the
// low unit 0xDC00 + 0x200 = 0xDE00.
void AppendUnit(std::wstring& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Only an element's first child is read. An empty element, or one whose first child is a comment
// or a nested element, adds no entry.
void ReadSection(const tinyxml2::XMLElement* section, StringTable& table) {
  for (const tinyxml2::XMLElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const tinyxml2::XMLNode* first = e->FirstChild();
    const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
    if (!text || !text->Value()) continue;
    table.push_back(StringEntry{Utf8ToUtf16(e->Name()), Utf8ToUtf16(text->Value())});
  }
}

}  // namespace

bool KeysEqual(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

const StringEntry* FindString(const StringTable& table, std::wstring_view key) {
  for (const StringEntry& e : table) {
    if (KeysEqual(e.key, key)) return &e;
  }
  return nullptr;
}

// The reserve is enough because UTF-16 never needs more units than UTF-8 has bytes: one to three
// bytes give one unit, and four bytes give two.
std::wstring Utf8ToUtf16(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    // A stray continuation byte (0x80-0xBF) or a byte of 0xF8 or above matches no lead pattern, so
    // len stays 0 and the byte becomes U+FFFD.
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    // A sequence that runs past the end of the input fails here, and each of its bytes is replaced
    // in turn.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      uint8_t c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = cp << 6 | (c & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // Example: "\xC0\xAF" decodes to 0x2F, which is below 0x80 and so overlong; it gives U+FFFD.
    // The 0xAF that follows is then a stray continuation byte and gives a second U+FFFD.
    if (!ok) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;  // resynchronise at the next byte
      continue;
    }
    AppendUnit(out, cp);
    i += len;
  }
  return out;
}

bool ParseStringsDocument(const char* data, size_t size, std::string_view code, StringTables& out) {
  // The tables are cleared first, so every early false return leaves both of them empty.
  out.main.clear();
  out.fallback.clear();
  if (data == nullptr) return false;
  // Whitespace is preserved, so leading and trailing spaces in a text reach the table.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(data, size) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("strings");
  if (root == nullptr) return false;
  for (const tinyxml2::XMLElement* section = root->FirstChildElement(); section;
       section = section->NextSiblingElement()) {
    // When code is "en", the English sections fill main through this first branch and fallback
    // stays empty.
    if (NameEquals(section->Name(), code)) {
      ReadSection(section, out.main);
    } else if (NameEquals(section->Name(), "en")) {
      ReadSection(section, out.fallback);
    }
  }
  return true;
}

const char* LanguageCodeFor(uint32_t primaryLanguageId) {
  switch (primaryLanguageId) {
    case 4: return "zh";
    case 7: return "de";
    case 10: return "es";
    case 17: return "ja";
    case 18: return "ko";
    case 22: return "pt";
    case 25: return "ru";
    default: return "en";
  }
}
