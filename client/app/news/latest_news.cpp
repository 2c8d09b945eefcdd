/*
 * Runs the news check on a worker thread. StartNewsThread launches FetchLatestNews, which waits
 * the delay, fetches the reply with FetchUrlText through a WinINet session handle kept in
 * internet_, parses it, and records a newer item in state_. Stop sets stopping_, wakes the wait,
 * closes that handle from the calling thread and joins. lock_ guards stopping_, started_,
 * internet_ and state_; finished_ is atomic and is set when the thread body returns.
 * OpenLatestNews and State work on a copy of state_ taken under the lock.
 */
#include "client/app/news/latest_news.h"

#include <shellapi.h>

#include <chrono>
#include <vector>

#include "client/link/logger.h"

namespace {

// Holds at most 4095 reply bytes plus the NUL that FetchUrlText appends, matching
// news::kMaxReplyBytes.
constexpr DWORD kReplyBuffer = 4096;
constexpr wchar_t kAgent[] = L"Vendrix";

// An owned WinINet handle.
class InternetHandle {
public:
  // Takes ownership of h, which may be null. It is closed once in the destructor; copying is
  // deleted so it is never closed twice.
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() {
    if (h_) InternetCloseHandle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return h_; }

private:
  HINTERNET h_;
};

bool IsHttpUrl(const std::wstring& url) {
  // Case-insensitive prefix check; 8 and 7 are the lengths of the two prefixes.
  return _wcsnicmp(url.c_str(), L"https://", 8) == 0 || _wcsnicmp(url.c_str(), L"http://", 7) == 0;
}

bool ShellOpen(const std::wstring& url) {
  HINSTANCE result = ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

bool IsInternetConnected() {
  DWORD flags = 0;
  // A successful call that still carries the offline flag counts as not connected.
  return InternetGetConnectedState(&flags, 0) && (flags & INTERNET_CONNECTION_OFFLINE) == 0;
}

bool FetchUrlText(HINTERNET internet, const std::wstring& url, char* buffer, DWORD* size, FetchError* error,
                  DWORD* status, DWORD timeoutMs) {
  // Lets the rest of the function write *error without null checks.
  FetchError unused;
  if (!error) error = &unused;
  *error = FetchError::kOpen;
  // Refused before any network step, with the error left at kOpen. A zero size is refused because
  // one byte is always needed for the NUL.
  if (!internet || !buffer || !size || *size == 0 || !IsHttpUrl(url)) return false;
  // The caller's size is kept here; *size is rewritten only when the reply is too large.
  const DWORD capacity = *size;
  buffer[0] = 0;

  wchar_t host[256] = {};
  // The path buffer has room for the whole URL plus its NUL, so any path and query fits.
  std::vector<wchar_t> path(url.size() + 1);
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(path.size());
  // A URL without a host name is refused.
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts) || host[0] == 0) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  // The query stays with the path when no separate buffer is given for it.
  std::wstring object = path[0] ? path.data() : L"/";

  InternetHandle connection(
      InternetConnectW(internet, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.Get()) return false;
  // Always from the server: no cached reply is read, none is stored.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  // The port came from the URL; only https adds the secure flag.
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  InternetHandle request(
      HttpOpenRequestW(connection.Get(), L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!request.Get()) return false;
  // Set on the request itself: that is where every network step reads them.
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    // Each of the three options gets the same value, passed by address.
    InternetSetOptionW(request.Get(), option, &timeoutMs, sizeof(timeoutMs));
  }
  if (!HttpSendRequestW(request.Get(), nullptr, 0, nullptr, 0)) return false;

  DWORD code = 0, codeSize = sizeof(code);
  if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &codeSize, nullptr)) {
    *error = FetchError::kStatus;
    return false;
  }
  // The status is reported for any code, including codes other than 200.
  if (status) *status = code;
  if (code != 200) {
    *error = FetchError::kStatus;
    return false;
  }

  DWORD offset = 0;
  // Reads until WinINet reports nothing more; capacity - 1 - offset is the room left before the
  // NUL slot.
  for (;;) {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request.Get(), &available, 0, 0)) {
      *error = FetchError::kRead;
      break;
    }
    if (available == 0) {
      *error = FetchError::kNone;
      break;
    }
    // Example: capacity 4096, offset 4000, available 100. Since 100 > 95, the fetch stops with
    // kTooLarge and *size = 4100.
    if (available > capacity - 1 - offset) {
      *size = offset + available;
      *error = FetchError::kTooLarge;
      // Keeps the partial text terminated even when the reply is refused.
      buffer[offset] = 0;
      return false;
    }
    DWORD read = 0;
    if (!InternetReadFile(request.Get(), buffer + offset, available, &read)) {
      *error = FetchError::kRead;
      break;
    }
    // A successful read of zero bytes marks the end of the reply.
    if (read == 0) {
      *error = FetchError::kNone;
      break;
    }
    offset += read;
  }
  // Here offset is at most capacity - 1, so the NUL always lands inside the buffer.
  buffer[offset] = 0;
  // A read failure returns false even when some text had already arrived.
  if (*error != FetchError::kNone) return false;
  // A 200 reply with an empty body is reported as kEmpty.
  if (offset == 0) {
    *error = FetchError::kEmpty;
    return false;
  }
  return true;
}

LatestNews::LatestNews(uint32_t openedId, NewsOptions options, NewsHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {
  // Only items with an id greater than this one count as newer.
  state_.id = openedId;
  // Missing hooks get the defaults; showBalloon and rememberOpened may stay empty and are then
  // skipped.
  if (!hooks_.openInBrowser) hooks_.openInBrowser = ShellOpen;
  if (!hooks_.isConnected) hooks_.isConnected = IsInternetConnected;
}

LatestNews::~LatestNews() { Stop(); }

bool LatestNews::StartNewsThread() {
  std::lock_guard<std::mutex> guard(lock_);
  // started_ is never reset, so the thread runs at most once per object, and never after Stop.
  if (started_ || stopping_) return false;
  started_ = true;
  // Cleared before the thread exists, so Finished is false as soon as this returns true.
  finished_ = false;
  thread_ = std::thread([this] { FetchLatestNews(); });
  return true;
}

void LatestNews::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so both WaitDelay's predicate and the check after InternetOpenW see it.
    stopping_ = true;
  }
  wake_.notify_all();
  // Closing the Internet handle ends a request in progress at once.
  CloseInternet();
  // A second Stop, or a Stop without a start, finds no joinable thread and returns.
  if (thread_.joinable()) thread_.join();
}

void LatestNews::CloseInternet() {
  HINTERNET internet;
  {
    std::lock_guard<std::mutex> guard(lock_);
    internet = internet_;
    internet_ = nullptr;
  }
  if (internet) InternetCloseHandle(internet);
}

bool LatestNews::WaitDelay() {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate also covers a Stop that came before the wait began. True means the full delay
  // passed without Stop.
  wake_.wait_for(guard, std::chrono::milliseconds(options_.delayMs), [this] { return stopping_; });
  return !stopping_;
}

void LatestNews::FetchLatestNews() {
  // Sets finished_ on every return path, the early ones included.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = true; }
  } done{finished_};
  TAVRO_LOG(">> FetchLatestNews");
  // No request is made when stopped during the delay, or when offline.
  if (!WaitDelay() || !hooks_.isConnected()) return;

  HINTERNET internet = InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) return;
  {
    // Stop may have run after InternetOpenW; its CloseInternet then found no handle, so this
    // thread closes its own.
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      InternetCloseHandle(internet);
      return;
    }
    internet_ = internet;
  }

  std::vector<char> buffer(kReplyBuffer, 0);
  DWORD size = kReplyBuffer;
  FetchError error = FetchError::kNone;
  DWORD status = 0;
  // size stays 4096 unless the reply was too large.
  bool fetched = FetchUrlText(internet, options_.url, buffer.data(), &size, &error, &status, options_.timeoutMs);
  // The session is closed as soon as the reply is in, so a later Stop has nothing to abort.
  CloseInternet();
  TAVRO_LOG("News fetch " << (fetched ? "OK" : "failed") << " - " << static_cast<int>(error) << ", HTTP "
                          << status);
  if (!fetched) return;

  // Passing the whole buffer is fine: the parser stops at the NUL that FetchUrlText wrote.
  std::optional<news::NewsItem> item = news::ParseNewsReply(buffer.data(), buffer.size());
  std::wstring title;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A parse failure, an id not above the known one, or a Stop that arrived meanwhile leaves the
    // state untouched and shows no balloon.
    if (!item || item->id <= state_.id || stopping_) return;
    state_.id = item->id;
    state_.title = item->title;
    state_.url = item->url;
    state_.newer = true;
    title = state_.title;
  }
  TAVRO_LOG("<< FetchLatestNews " << item->id);
  // Runs outside the lock with a copy of the title.
  if (hooks_.showBalloon) hooks_.showBalloon(title);
}

bool LatestNews::OpenLatestNews() {
  NewsState state = State();
  // Nothing opens unless a newer item with a link arrived in this start; the link is checked
  // against the product site again here.
  if (!state.newer || state.url.empty() || !news::IsProductSiteUrl(state.url)) return false;
  bool opened = hooks_.openInBrowser(state.url);
  // The id is remembered even when the browser could not be opened.
  if (hooks_.rememberOpened) hooks_.rememberOpened(state.id);
  return opened;
}

NewsState LatestNews::State() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}
