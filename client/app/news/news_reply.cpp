/*
 * Turns the server's news reply into a NewsItem. ParseNewsReply cuts the text at its first NUL,
 * parses it with jsoncpp under a depth limit, and checks the id's type and range. It then converts
 * the title and url with Utf8ToWide, keeping the url only when it is empty or passes
 * IsProductSiteUrl. Every refusal is an empty optional, with reader exceptions caught.
 */
#include "client/app/news/news_reply.h"

#include <json/json.h>

#include <cstring>
#include <memory>

#include "client/app/settings/web_pages.h"

namespace news {

const wchar_t* const kProductSiteHost = web::kHost;

std::wstring DefaultNewsUrl() { return web::kLatestNews; }

namespace {

// A news item is one object of scalars; a little room for whatever else the
// server adds, and no more (jsoncpp's reader recurses per level).
constexpr int kMaxDepth = 16;
// Longer addresses are refused before any other check.
constexpr size_t kMaxUrlLength = 2048;

std::optional<std::wstring> WideMember(const Json::Value& root, const char* name) {
  // A missing member reads as null and is refused like a member of the wrong type.
  const Json::Value& v = root[name];
  if (!v.isString()) return std::nullopt;
  const char* begin = nullptr;
  const char* end = nullptr;
  // A string whose bytes cannot be fetched counts as empty rather than refused.
  if (!v.getString(&begin, &end)) return std::wstring();
  return Utf8ToWide(begin, static_cast<size_t>(end - begin));
}

// ASCII-only lowering, independent of the locale; enough for the scheme and host compared here.
wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::wstring> Utf8ToWide(const char* utf8, size_t size) {
  std::wstring out;
  if (!utf8) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  size_t i = 0;
  // One sequence per step: the lead byte gives the length and its payload bits. Continuation
  // bytes, 0xC0, 0xC1 and bytes above 0xF4 can never start a sequence and are refused.
  while (i < size) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1Fu;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0Fu;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07u;
      len = 4;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the input is refused.
    if (size - i < len) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
      // Example: bytes E2 82 AC give 0x2, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Overlong three- and four-byte forms, values past U+10FFFF and surrogate values are refused.
    // Two-byte overlongs were already excluded by the lead range.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 becomes 0xF600, giving the units 0xD800 + 0x3D = 0xD83D and 0xDC00 +
      // 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += len;
  }
  return out;
}

bool IsProductSiteUrl(const std::wstring& url) {
  static const std::wstring kScheme = L"https://";
  // The address must be longer than the scheme alone and at most 2048 characters.
  if (url.size() <= kScheme.size() || url.size() > kMaxUrlLength) return false;
  if (!EqualsNoCase(url.substr(0, kScheme.size()), kScheme)) return false;
  for (wchar_t c : url) {
    // Blanks, control characters, DEL and backslashes are refused anywhere in the address.
    if (c <= L' ' || c == 0x7F || c == L'\\') return false;
  }
  // The authority runs from after the scheme to the first /, ? or #, or to the end.
  size_t hostEnd = url.find_first_of(L"/?#", kScheme.size());
  std::wstring authority = url.substr(kScheme.size(), hostEnd == std::wstring::npos ? std::wstring::npos
                                                                                      : hostEnd - kScheme.size());
  std::wstring host = kProductSiteHost;
  // The whole authority must match exactly, so a user name, another port or a subdomain fails.
  // Example: host:8443 is refused, host:443 passes.
  return EqualsNoCase(authority, host) || EqualsNoCase(authority, host + L":443");
}

std::optional<NewsItem> ParseNewsReply(const char* text, size_t size) {
  if (!text) return std::nullopt;
  const void* nul = memchr(text, 0, size);
  // Example: 10 bytes with a NUL at index 6 leave 6 bytes to parse.
  if (nul) size = static_cast<size_t>(static_cast<const char*>(nul) - text);
  // Empty or oversized text is refused before the parser runs.
  if (size == 0 || size > kMaxReplyBytes) return std::nullopt;

  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Bounds nesting; deeper input makes the reader refuse or throw, and both end in nullopt.
    builder["stackLimit"] = kMaxDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text, text + size, &root, &errors)) return std::nullopt;
  } catch (...) {
    // Nested deeper than stackLimit, or any other refusal of the reader.
    return std::nullopt;
  }
  const Json::Value& reply = root;
  if (!reply.isObject()) return std::nullopt;

  const Json::Value& id = reply["id"];
  // A double such as 3.0, or a string, is refused; only integer JSON types pass.
  if (id.type() != Json::intValue && id.type() != Json::uintValue) return std::nullopt;
  // isInt excludes values above 2^31 - 1 and negatives are refused, so the id fits both int and
  // uint32_t.
  if (!id.isInt() || id.asInt() < 0) return std::nullopt;

  std::optional<std::wstring> title = WideMember(reply, "title");
  std::optional<std::wstring> url = WideMember(reply, "url");
  // Both members must be strings; invalid UTF-8 in either refuses the whole reply.
  if (!title || !url) return std::nullopt;
  // An empty url is allowed and yields an item without a link.
  if (!url->empty() && !IsProductSiteUrl(*url)) return std::nullopt;

  NewsItem item;
  item.id = static_cast<uint32_t>(id.asInt());
  item.title = std::move(*title);
  item.url = std::move(*url);
  return item;
}

}  // namespace news
