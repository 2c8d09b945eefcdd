// The news reply's parser, the UTF-8 decoder and the link check. Pure code:
// also built natively with sanitizers (native-check.sh).
#include "client/app/news/news_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using news::ParseNewsReply;

// Passes the string's full size, so an embedded NUL still reaches the parser.
std::optional<news::NewsItem> Parse(const std::string& text) { return ParseNewsReply(text.data(), text.size()); }

// Nested(3, "1") gives "[[[1]]]".
std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(NewsReply, ReadsAGoodItem) {
  auto item = Parse(R"({"id": 8, "title": "Gr\u00fc\u00dfe \ud83d\ude00", "url": "https://www.vendrix.com/news/8", "x": [1]})");
  ASSERT_TRUE(item);
  EXPECT_EQ(8u, item->id);
  EXPECT_EQ(std::wstring(L"Gr\u00fc\u00dfe \xd83d\xde00"), item->title);
  EXPECT_EQ(L"https://www.vendrix.com/news/8", item->url);

  // 2147483647 is accepted; the list below refuses 2147483648. The title is raw UTF-8 rather than
  // escapes.
  auto raw = Parse("{\"id\": 2147483647, \"title\": \"\xe2\x82\xac\", \"url\": \"\"}");
  ASSERT_TRUE(raw);
  EXPECT_EQ(2147483647u, raw->id);
  EXPECT_EQ(L"\u20ac", raw->title);
  EXPECT_EQ(L"", raw->url);
}

TEST(NewsReply, AnythingElseIsNoNews) {
  // Each text must be refused. Reasons include not being an object, a missing or mistyped member,
  // an id that is not a whole number in 0..2147483647 (8.0 included), a title that is not valid
  // UTF-8, or a url that is neither empty nor an https link on the product's host.
  const char* const cases[] = {
      "",
      "not json",
      "[1, 2]",
      "\"text\"",
      R"({"title": "t", "url": ""})",                          // no id
      R"({"id": null, "title": "t", "url": ""})",
      R"({"id": "8", "title": "t", "url": ""})",
      R"({"id": 8.5, "title": "t", "url": ""})",
      R"({"id": 8.0, "title": "t", "url": ""})",
      R"({"id": -1, "title": "t", "url": ""})",
      R"({"id": 2147483648, "title": "t", "url": ""})",
      R"({"id": 18446744073709551615, "title": "t", "url": ""})",
      R"({"id": true, "title": "t", "url": ""})",
      R"({"id": 8, "url": ""})",                               // no title
      R"({"id": 8, "title": 5, "url": ""})",
      R"({"id": 8, "title": ["t"], "url": ""})",
      R"({"id": 8, "title": "t"})",                            // no url
      R"({"id": 8, "title": "t", "url": {"href": "x"}})",
      "{\"id\": 8, \"title\": \"\xc3\x28\", \"url\": \"\"}",   // not UTF-8
      "{\"id\": 8, \"title\": \"\xed\xa0\x80\", \"url\": \"\"}",  // a surrogate in UTF-8
      R"({"id": 8, "title": "t", "url": "file:///C:/Windows/System32/calc.exe"})",
      R"({"id": 8, "title": "t", "url": "\\\\server\\share\\setup.exe"})",
      R"({"id": 8, "title": "t", "url": "C:\\Windows\\System32\\cmd.exe"})",
      R"({"id": 8, "title": "t", "url": "http://www.vendrix.com/news"})",
      R"({"id": 8, "title": "t", "url": "https://evil.example/news"})",
      R"({"id": 8, "title": "t", "url": "https://www.vendrix.com.evil.example/"})",
      R"({"id": 8, "title": "t", "url": "https://www.vendrix.com@evil.example/"})",
      R"j({"id": 8, "title": "t", "url": "javascript:alert(1)"})j",
      R"({"id": 8, "title": "t", "url": "https://www.vendrix.com\\..\\x.exe"})",
  };
  for (const char* text : cases) EXPECT_FALSE(Parse(text)) << text;
}

TEST(NewsReply, DeepNestingIsRefusedWithoutEndingTheProcess) {
  // Depth 17 fails while depth 8 passes, so the limit lies between them. Depth 2000 checks that a
  // deep input is refused rather than ending the process.
  for (int depth : {17, 100, 2000}) {
    EXPECT_FALSE(Parse(Nested(depth, "1"))) << depth;
    EXPECT_FALSE(Parse(R"({"id": 8, "title": "t", "url": "", "more": )" + Nested(depth, "{}") + "}")) << depth;
  }
  // Shallow nesting in a member the client ignores is fine.
  EXPECT_TRUE(Parse(R"({"id": 8, "title": "t", "url": "", "more": )" + Nested(8, "{}") + "}"));
}

TEST(NewsReply, SizeLimitAndTheFirstNul) {
  std::string head = R"({"id": 8, "title": "t", "url": ""})";
  // Padding the head with spaces up to kMaxReplyBytes gives exactly the limit, asserted as 4095.
  // One more byte is refused.
  std::string fits = head + std::string(news::kMaxReplyBytes - head.size(), ' ');
  ASSERT_EQ(4095u, fits.size());
  EXPECT_TRUE(Parse(fits));
  EXPECT_FALSE(Parse(fits + " "));
  // Text after the first NUL is ignored, so the garbage does not spoil the reply.
  std::string withNul = head + std::string(1, '\0') + "garbage";
  EXPECT_TRUE(Parse(withNul));
}

TEST(Utf8ToWide, DecodesStrictly) {
  struct Case {
    std::string in;
    bool ok;
    std::wstring out;
  };
  // Strict decoding: overlong forms, surrogates, code points above the top of Unicode, cut-short
  // sequences and stray bytes all fail.
  const Case cases[] = {
      {"abc", true, L"abc"},
      {"\xc3\xa9", true, L"\u00e9"},
      {"\xe2\x82\xac", true, L"\u20ac"},
      {"\xf0\x9f\x98\x80", true, std::wstring{wchar_t(0xd83d), wchar_t(0xde00)}},
      {"\xf4\x8f\xbf\xbf", true, std::wstring{wchar_t(0xdbff), wchar_t(0xdfff)}},
      {"\xc0\x80", false, L""},          // overlong NUL
      {"\xe0\x80\x80", false, L""},      // overlong
      {"\xf0\x80\x80\x80", false, L""},  // overlong
      {"\xed\xa0\x80", false, L""},      // surrogate
      {"\xf4\x90\x80\x80", false, L""},  // above U+10FFFF
      {"\xe2\x82", false, L""},          // cut short
      {"\x80", false, L""},              // lone continuation
      {"\xff", false, L""},
  };
  for (const Case& c : cases) {
    auto out = news::Utf8ToWide(c.in.data(), c.in.size());
    EXPECT_EQ(c.ok, out.has_value()) << c.in;
    // The output is compared only where decoding should succeed.
    if (c.ok && out) {
      EXPECT_EQ(c.out, *out) << c.in;
    }
  }
}

TEST(ProductSiteUrl, OnlyHttpsOnTheProductsHost) {
  // Scheme and host match case-insensitively. An explicit port 443 and a query with no path are
  // accepted.
  const wchar_t* const good[] = {
      L"https://www.vendrix.com/",
      L"https://www.vendrix.com",
      L"HTTPS://WWW.Vendrix.COM/News?id=8#top",
      L"https://www.vendrix.com:443/news",
      L"https://www.vendrix.com?a=news",
  };
  // The failure message shows the URL's length, not the wide string.
  for (const wchar_t* url : good) EXPECT_TRUE(news::IsProductSiteUrl(url)) << static_cast<int>(wcslen(url));
  // Refused: plain http, other ports, look-alike hosts, user info, whitespace, non-https schemes,
  // UNC paths and bare names.
  const wchar_t* const bad[] = {
      L"",
      L"https://",
      L"http://www.vendrix.com/",
      L"https://www.vendrix.com:8443/",
      L"https://www.vendrix.com.evil.example/",
      L"https://evil.example/www.vendrix.com",
      L"https://user@www.vendrix.com/",
      L"https://www.vendrix.com\\@evil.example/",
      L"https://www.vendrix.com/ a",
      L"https://www.vendrix.com/\ta",
      L"file://www.vendrix.com/x",
      L"\\\\www.vendrix.com\\share",
      L"ms-settings:network",
      L"calc.exe",
  };
  for (const wchar_t* url : bad) EXPECT_FALSE(news::IsProductSiteUrl(url)) << static_cast<int>(wcslen(url));
  // An over-long URL on the right host is refused as well.
  EXPECT_FALSE(news::IsProductSiteUrl(L"https://www.vendrix.com/" + std::wstring(3000, L'a')));
}

TEST(NewsReply, DefaultAddressIsTheProductsNewsQuery) {
  // The default news address must itself pass the same link check.
  EXPECT_EQ(L"https://www.vendrix.com/api/tavro?a=latest_news", news::DefaultNewsUrl());
  EXPECT_TRUE(news::IsProductSiteUrl(news::DefaultNewsUrl()));
}

}  // namespace
