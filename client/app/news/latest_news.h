// The latest-news check: once per start (when the caller decides so), a
// thread of its own waits a while, asks the maker's web server for its latest
// news item over WinINet and, when the item is newer than the one the user
// last opened, hands its title to the tray for a balloon. A click on the
// balloon opens the item's link and remembers the item.
//
//   LatestNews news(settings.latestNews, NewsOptions(), hooks);
//   news.StartNewsThread();     // main frame, one start in five
//   news.OpenLatestNews();      // tray, on a click on the news balloon
//   news.Stop();                // at exit, before the window goes
//
// The thread never outlives Stop (or the destructor), which joins it: the
// wait is cut short, and a request in progress is ended by closing the
// Internet handle. Wine's WinINet does not abort a call that is already
// blocked in the network when the handle is closed from another thread, so
// every network step also has a short time-out: Stop waits at most about one
// time-out for a server that stalls.
// Replies are never taken from or written to the cache; only HTTP status 200
// is read; a reply that does not fit is refused. The link is opened only
// when it is an https address of the product's own site (news_reply.h).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/app/news/news_reply.h"

struct NewsOptions {
  // The news query: a setting whose default is the product's server.
  std::wstring url = news::DefaultNewsUrl();
  // Delay between the start of the thread and the request.
  DWORD delayMs = 10000;
  // Connect, send and receive time-outs of each network step; also the
  // longest Stop waits for a stalled server.
  DWORD timeoutMs = 5000;
};

struct NewsHooks {
  // Called on the news thread with the title of a newer item. It must not
  // wait for the UI thread (Stop runs there and waits for this thread):
  // queue the balloon, e.g. RunOnUIThread(..., true).
  std::function<void(const std::wstring& title)> showBalloon;
  // Writes the opened item's id as the stored LatestNews (UI thread).
  std::function<void(uint32_t id)> rememberOpened;
  // Opens an address in the user's browser; the default runs ShellExecuteW
  // "open". Only product-site https addresses ever reach it.
  std::function<bool(const std::wstring& url)> openInBrowser;
  // Whether the computer is online; the default is IsInternetConnected.
  std::function<bool()> isConnected;
};

// What the news check has found so far (for the tray).
struct NewsState {
  uint32_t id = 0;     // newest item known: the stored LatestNews, or newer
  std::wstring title;  // empty until a newer item arrived
  std::wstring url;    // empty until then, or when the item has no link
  bool newer = false;  // a newer item arrived in this start
};

class LatestNews {
public:
  LatestNews(uint32_t openedId, NewsOptions options = NewsOptions(), NewsHooks hooks = NewsHooks());
  ~LatestNews();
  LatestNews(const LatestNews&) = delete;
  LatestNews& operator=(const LatestNews&) = delete;

  // Starts the news thread; false when it ran already in this object or
  // Stop was called.
  bool StartNewsThread();
  // Ends the check at once (aborting a request) and waits for the thread.
  void Stop();
  // Opens the news link (when there is one) and remembers the item; true
  // when it was opened.
  bool OpenLatestNews();
  NewsState State() const;
  // The thread has ended (or never started).
  bool Finished() const { return finished_.load(); }

  // The thread's body; public for tests that run it on their own thread.
  void FetchLatestNews();

private:
  bool WaitDelay();
  void CloseInternet();

  const NewsOptions options_;
  NewsHooks hooks_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool started_ = false;
  HINTERNET internet_ = nullptr;
  NewsState state_;
  std::atomic<bool> finished_{true};
  std::thread thread_;
};

// InternetGetConnectedState succeeds and does not report offline.
bool IsInternetConnected();

// Why a fetch gave no text.
enum class FetchError { kNone, kOpen, kStatus, kTooLarge, kRead, kEmpty };

// GETs `url` (http or https only) through `internet` without the cache and
// reads the reply into `buffer` of `*size` bytes, NUL-terminated. False when
// the request fails, the status is not 200, nothing was read, or the reply
// needs more than `*size` - 1 bytes (then `*size` is the size it needed so
// far). `status` receives the HTTP status when there was one. `timeoutMs`
// bounds each network step (connect, send, each receive).
bool FetchUrlText(HINTERNET internet, const std::wstring& url, char* buffer, DWORD* size,
                  FetchError* error = nullptr, DWORD* status = nullptr, DWORD timeoutMs = 5000);
