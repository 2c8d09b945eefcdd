// The latest-news reply as the client reads it from the web (whatever a
// server, a proxy or someone on the way answers): parsed, and what it gives
// checked against the rules the program relies on before it shows the title
// or opens the link. The link check and the UTF-8 converter also take the raw
// input, since they see text from the settings too.
#include <cstring>
#include <cwctype>
#include <string>

#include "client/app/news/news_reply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Wide text back to UTF-8, for the converter's round trip.
std::string ToUtf8(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = static_cast<uint16_t>(wide[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(wide[++i]) - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool Utf16Sound(const std::wstring& wide) {
  for (size_t i = 0; i < wide.size(); ++i) {
    const uint32_t u = static_cast<uint16_t>(wide[i]);
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == wide.size()) return false;
      const uint32_t low = static_cast<uint16_t>(wide[++i]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::optional<news::NewsItem> item = news::ParseNewsReply(text, size);
  if (item) {
    FUZZ_CHECK(item->id <= 0x7FFFFFFFu);
    FUZZ_CHECK(item->url.empty() || news::IsProductSiteUrl(item->url));
    FUZZ_CHECK(Utf16Sound(item->title) && Utf16Sound(item->url));
    // Whatever stands after a NUL is not part of the reply.
    const size_t length = strnlen(text, size);
    FUZZ_CHECK(length <= news::kMaxReplyBytes);
    if (length < size) {
      const std::optional<news::NewsItem> head = news::ParseNewsReply(text, length);
      FUZZ_CHECK(head && head->id == item->id && head->title == item->title && head->url == item->url);
    }
  }

  // The converter: strict, so what it accepts goes back to the same bytes.
  const std::optional<std::wstring> wide = news::Utf8ToWide(text, size);
  if (wide) {
    FUZZ_CHECK(wide->size() <= size && Utf16Sound(*wide));
    FUZZ_CHECK(ToUtf8(*wide) == std::string(text, size));
    // An accepted link names the product's host right after the scheme.
    if (news::IsProductSiteUrl(*wide)) {
      const std::wstring host = std::wstring(L"https://") + news::kProductSiteHost;
      FUZZ_CHECK(wide->size() >= host.size());
      for (size_t i = 0; i < host.size(); ++i) FUZZ_CHECK(towlower(static_cast<wint_t>((*wide)[i])) == static_cast<wint_t>(host[i]));
      const wchar_t next = wide->size() > host.size() ? (*wide)[host.size()] : L'/';
      FUZZ_CHECK(next == L'/' || next == L'?' || next == L'#' || next == L':');
    }
  }
  return 0;
}
