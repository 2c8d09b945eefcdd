// The strings file parser and key matching (pure code: this file also builds
// natively, see native-check.sh).
#include <gtest/gtest.h>

#include <string>

#include "client/app/strings/strings_table.h"

namespace {

const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<strings>\n"
    "  <de>\n"
    "    <MenuExit>Beenden</MenuExit>\n"
    "    <MainUIFont>Arial</MainUIFont>\n"
    "    <Empty></Empty>\n"
    "    <Commented><!-- none --></Commented>\n"
    "  </de>\n"
    "  <EN>\n"
    "    <MenuExit>Exit</MenuExit>\n"
    "    <MenuSettings>Phone Settings</MenuSettings>\n"
    "    <MenuSettings>Second one</MenuSettings>\n"
    "    <Empty>English empty</Empty>\n"
    "    <Commented>English commented</Commented>\n"
    "    <VideoTextFont>Tahoma</VideoTextFont>\n"
    "    <Amp>Snap &amp; Save</Amp>\n"
    "    <Cdata><![CDATA[<b>bold</b>]]></Cdata>\n"
    "    <Spaced> Video </Spaced>\n"
    "    <Umlaut>Gr\xc3\xb6\xc3\x9f\x65</Umlaut>\n"
    "  </EN>\n"
    "  <fr><MenuExit>Quitter</MenuExit></fr>\n"
    "  <de><Later>Sp\xc3\xa4ter</Later></de>\n"
    "</strings>\n";

// The text a lookup shows: chosen language, then English, then the key.
std::wstring Lookup(const StringTables& t, const std::wstring& key) {
  if (const StringEntry* e = FindString(t.main, key)) return e->text;
  if (const StringEntry* e = FindString(t.fallback, key)) return e->text;
  return key;
}

TEST(StringsTable, LookupsFollowLanguageThenEnglishThenKey) {
  struct Case {
    const char* code;
    const wchar_t* key;
    std::wstring shown;
  } cases[] = {
      {"de", L"MenuExit", L"Beenden"},
      {"DE", L"MenuExit", L"Beenden"},                 // section names ignore case
      {"de", L"MenuSettings", L"Phone Settings"},      // missing in German: English
      {"de", L"menusettings", L"Phone Settings"},      // keys ignore case
      {"de", L"MENUEXIT", L"Beenden"},
      {"de", L"MenuSetting", L"MenuSetting"},          // lengths must be equal
      {"de", L"MenuSettingsX", L"MenuSettingsX"},
      {"de", L"Nothing", L"Nothing"},                  // unknown: the key itself
      {"de", L"Empty", L"English empty"},              // an entry without text is missing
      {"de", L"Commented", L"English commented"},      // ... also when it holds only a comment
      {"de", L"Later", L"Sp\u00e4ter"},                // a repeated section is read too
      {"en", L"MenuSettings", L"Phone Settings"},      // first of two entries wins
      {"en", L"MenuExit", L"Exit"},
      {"en", L"Amp", L"Snap & Save"},                  // entities
      {"en", L"Cdata", L"<b>bold</b>"},                // CDATA is text
      {"en", L"Spaced", L" Video "},                   // whitespace kept
      {"en", L"Umlaut", L"Gr\u00f6\u00dfe"},           // UTF-8
      {"fr", L"MenuExit", L"Quitter"},
      {"ja", L"MenuExit", L"Exit"},                    // section missing: English
      {"ja", L"Later", L"Later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::string(c.key, c.key + wcslen(c.key)));
    StringTables t;
    ASSERT_TRUE(ParseStringsDocument(kDoc, sizeof(kDoc) - 1, c.code, t));
    EXPECT_EQ(Lookup(t, c.key), c.shown);
  }
}

TEST(StringsTable, EnglishChosenFillsTheMainTableOnly) {
  StringTables t;
  ASSERT_TRUE(ParseStringsDocument(kDoc, sizeof(kDoc) - 1, "en", t));
  EXPECT_TRUE(t.fallback.empty());
  EXPECT_NE(FindString(t.main, L"VideoTextFont"), nullptr);
  // German chosen: the English font name is only in the fallback table, which
  // font lookups do not consult.
  ASSERT_TRUE(ParseStringsDocument(kDoc, sizeof(kDoc) - 1, "de", t));
  EXPECT_EQ(FindString(t.main, L"VideoTextFont"), nullptr);
  EXPECT_NE(FindString(t.fallback, L"VideoTextFont"), nullptr);
}

TEST(StringsTable, BadDocumentsGiveEmptyTables) {
  struct Case {
    const char* what;
    std::string doc;
    bool ok;
  } cases[] = {
      {"not well formed", "<strings><en><A>x</en></strings>", false},
      {"empty", "", false},
      {"root named otherwise", "<Strings><en><A>x</A></en></Strings>", false},
      {"byte-order mark", "\xef\xbb\xbf<strings><en><A>x</A></en></strings>", true},
      {"text after the root", "<strings><en><A>x</A></en></strings>junk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringTables t;
    t.main.push_back({L"Old", L"old"});
    EXPECT_EQ(ParseStringsDocument(c.doc.data(), c.doc.size(), "en", t), c.ok);
    EXPECT_EQ(FindString(t.main, L"Old"), nullptr);  // tables are rebuilt, also on failure
    EXPECT_EQ(FindString(t.main, L"A") != nullptr, c.ok);
  }
}

TEST(StringsTable, Utf8ToUtf16) {
  struct Case {
    const char* what;
    std::string in;
    std::wstring out;
  } cases[] = {
      {"ascii", "abc", L"abc"},
      {"two bytes", "\xc3\xa9", std::wstring(1, wchar_t(0xE9))},
      {"three bytes", "\xe4\xb8\xad", std::wstring(1, wchar_t(0x4E2D))},
      {"four bytes become a surrogate pair", "\xf0\x9f\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"lone continuation byte", "a\x80" "b", std::wstring{L'a', wchar_t(0xFFFD), L'b'}},
      {"truncated sequence", "a\xe4\xb8", std::wstring{L'a', wchar_t(0xFFFD), wchar_t(0xFFFD)}},
      {"overlong form", "\xc0\xaf", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD)}},
      {"encoded surrogate", "\xed\xa0\x80", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD), wchar_t(0xFFFD)}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80",
       std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD), wchar_t(0xFFFD), wchar_t(0xFFFD)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  }
}

TEST(StringsTable, LanguageCodes) {
  struct Case {
    uint32_t id;
    const char* code;
  } cases[] = {{4, "zh"}, {7, "de"}, {9, "en"}, {10, "es"}, {17, "ja"}, {18, "ko"},
               {22, "pt"}, {25, "ru"}, {12, "en"}, {0, "en"}, {0x409, "en"}};
  for (const Case& c : cases) EXPECT_STREQ(LanguageCodeFor(c.id), c.code) << c.id;
}

}  // namespace
