// The maker's web pages that the client opens in the browser. The server is
// ours to choose; the paths and queries are fixed.
#pragma once

namespace web {

constexpr const wchar_t* kServer = L"https://www.vendrix.com";
// The product page (About dialog).
constexpr const wchar_t* kProductPage = L"https://www.vendrix.com/tavro";
// Pages of the web API (tray menu, Phone Settings dialog).
constexpr const wchar_t* kHelpPage = L"https://www.vendrix.com/api/tavro?a=help";
constexpr const wchar_t* kSoundCardPage = L"https://www.vendrix.com/api/tavro?a=sonvix";
constexpr const wchar_t* kMultiInstancePage = L"https://www.vendrix.com/api/tavro?a=multi-instance";

}  // namespace web
