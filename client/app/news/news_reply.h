// The latest-news reply of the maker's web server and the links the client
// is willing to open from it.
//
// The reply is a JSON object of at most kMaxReplyBytes bytes with the
// members "id" (an integer from 0 to 2^31 - 1), "title" and "url" (UTF-8
// strings); other members are ignored. Anything else - not JSON, nested
// deeper than a news item needs, members of the wrong type, text that is not
// UTF-8, a link outside the product's own site - is no news. Parsing never
// throws.
//
// Pure code (no windows.h): also compiled natively for tests with sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace news {

// The reply must fit a 4096-byte buffer with its terminating NUL.
constexpr size_t kMaxReplyBytes = 4095;
// Host of the product's own site: the only host whose links are opened
// (web::kHost, client/app/settings/web_pages.h).
extern const wchar_t* const kProductSiteHost;
// Where the news is asked for unless the settings say otherwise (web::kLatestNews).
std::wstring DefaultNewsUrl();

struct NewsItem {
  uint32_t id = 0;
  std::wstring title;
  std::wstring url;  // empty, or an address of the product's site
};

// The reply text is `size` bytes or up to its first NUL, whichever is first.
std::optional<NewsItem> ParseNewsReply(const char* text, size_t size);

// Strict UTF-8 to UTF-16 (one unit per wchar_t element); nullopt for
// malformed, overlong or surrogate encodings.
std::optional<std::wstring> Utf8ToWide(const char* utf8, size_t size);

// An https address on the product's own host (port 443 at most spelled out),
// without user name, backslashes, blanks or control characters.
bool IsProductSiteUrl(const std::wstring& url);

}  // namespace news
