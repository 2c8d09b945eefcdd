// The product's web addresses, all on its own site: the pages the client
// opens in the browser, the phone app's page (also the address in the idle
// screen's QR code, client/resource/make-media.sh reads it from here), and
// where the latest news is asked for. The server is ours to choose; the paths
// and queries are fixed. Plain C++ (no windows.h): the news reply's parser,
// built natively too, takes the host from here.
#pragma once

#define TAVRO_WEB_HOST L"www.vendrix.com"
#define TAVRO_WEB_SERVER L"https://" TAVRO_WEB_HOST

namespace web {

// The only host whose links the client opens from the news.
constexpr const wchar_t* kHost = TAVRO_WEB_HOST;
// The product page (About dialog; a phone that speaks a newer protocol).
constexpr const wchar_t* kProductPage = TAVRO_WEB_SERVER L"/tavro";
// The phone app's page (the idle screen's QR code; a phone that speaks an
// older protocol).
constexpr const wchar_t* kPhoneAppPage = TAVRO_WEB_SERVER L"/tavro/app";
// Pages of the web API (tray menu, Phone Settings dialog).
constexpr const wchar_t* kHelpPage = TAVRO_WEB_SERVER L"/api/tavro?a=help";
constexpr const wchar_t* kSoundCardPage = TAVRO_WEB_SERVER L"/api/tavro?a=sonvix";
constexpr const wchar_t* kMultiInstancePage = TAVRO_WEB_SERVER L"/api/tavro?a=multi-instance";
// The latest-news query.
constexpr const wchar_t* kLatestNews = TAVRO_WEB_SERVER L"/api/tavro?a=latest_news";

}  // namespace web
