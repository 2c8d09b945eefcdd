// The news thread on WinINet against a loopback HTTP server of the test's
// own (127.0.0.1 only).
// Winsock first: the loopback server needs winsock2.h before windows.h.
#include "tests/news/loopback_http_server.h"

#include "client/app/news/latest_news.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The reply's id is 8, so tests that store 7 see it as newer, while 8 or 9 do not.
const std::string kGoodReply = R"({"id": 8, "title": "New cameras", "url": "https://www.vendrix.com/news/8"})";

// What the hooks saw.
struct Seen {
  // The hooks run on the news thread, so each hook takes this lock before touching the fields
  // below.
  std::mutex lock;
  std::vector<std::wstring> balloons;
  std::vector<std::wstring> opened;
  std::vector<uint32_t> remembered;
  int connectedChecks = 0;
  // What isConnected reports. Clear it before starting the thread to act as an offline computer.
  bool online = true;

  // The lambdas capture this, so the Seen must outlive any LatestNews given these hooks.
  NewsHooks Hooks() {
    NewsHooks h;
    h.showBalloon = [this](const std::wstring& title) {
      std::lock_guard<std::mutex> g(lock);
      balloons.push_back(title);
    };
    h.openInBrowser = [this](const std::wstring& url) {
      std::lock_guard<std::mutex> g(lock);
      opened.push_back(url);
      // Always reports a successful open.
      return true;
    };
    h.rememberOpened = [this](uint32_t id) {
      std::lock_guard<std::mutex> g(lock);
      remembered.push_back(id);
    };
    h.isConnected = [this] {
      std::lock_guard<std::mutex> g(lock);
      ++connectedChecks;
      return online;
    };
    return h;
  }
};

// Points the check at the loopback server. A zero delay lets it run at once, and the long time-out
// keeps a slow machine from failing a good reply.
NewsOptions Options(const LoopbackHttpServer& server, DWORD delayMs = 0) {
  NewsOptions o;
  o.url = server.Url();
  o.delayMs = delayMs;
  o.timeoutMs = 20000;  // a loaded machine must not make a good reply time out
  return o;
}

// Runs the check once on its own thread and waits for it (wide bound).
void RunOnce(LatestNews& news) {
  // An ASSERT in a void helper only returns from RunOnce. The calling test keeps running, and its
  // own checks then fail too.
  ASSERT_TRUE(news.StartNewsThread());
  auto until = Clock::now() + std::chrono::seconds(60);
  while (!news.Finished() && Clock::now() < until) Sleep(20);
  ASSERT_TRUE(news.Finished());
  // Stop is called before the test reads the vectors the hooks filled.
  news.Stop();
}

// The lambda captures body and headers by value, so every connection the server serves gets the
// same reply.
LoopbackHttpServer::Handler Answer(int status, std::string body, std::string headers = "") {
  return [=](SOCKET s, const std::string&) { LoopbackHttpServer::Reply(s, status, body, headers); };
}

TEST(LatestNews, NewerItemShowsABalloonAndAClickOpensItOnce) {
  LoopbackHttpServer server(Answer(200, kGoodReply));
  Seen seen;
  LatestNews news(7, Options(server), seen.Hooks());
  RunOnce(news);
  // Stored id 7 against reply id 8 makes the item newer. That gives exactly one balloon, and
  // opening it hands the URL to the browser hook and remembers 8.
  ASSERT_EQ(1u, seen.balloons.size());
  EXPECT_EQ(L"New cameras", seen.balloons[0]);
  NewsState state = news.State();
  EXPECT_TRUE(state.newer);
  EXPECT_EQ(8u, state.id);
  EXPECT_TRUE(news.OpenLatestNews());
  ASSERT_EQ(1u, seen.opened.size());
  EXPECT_EQ(L"https://www.vendrix.com/news/8", seen.opened[0]);
  EXPECT_EQ(std::vector<uint32_t>{8}, seen.remembered);

  // The request: a plain GET of the news query that asks past every cache.
  ASSERT_EQ(1u, server.Requests().size());
  std::string request = server.Requests()[0];
  // find returning 0 means the request line starts the head.
  EXPECT_EQ(0u, request.find("GET /api/tavro?a=latest_news HTTP/1.1\r\n")) << request;
  EXPECT_NE(std::string::npos, request.find("User-Agent: Vendrix")) << request;
  EXPECT_NE(std::string::npos, request.find("no-cache")) << request;
}

TEST(LatestNews, NothingHappensWithoutANewerValidItem) {
  struct Case {
    const char* what;
    uint32_t stored;
    int status;
    std::string body;
  };
  // Each case gets a fresh server and LatestNews. In every case one request is made, yet the state
  // keeps the stored id and nothing is shown, opened or remembered.
  const Case cases[] = {
      {"same id as stored", 8, 200, kGoodReply},
      {"older id", 9, 200, kGoodReply},
      {"HTTP 500", 0, 500, kGoodReply},
      {"HTTP 404", 0, 404, kGoodReply},
      {"wrong types", 0, 200, R"({"id": "9", "title": 3, "url": ["x"]})"},
      {"deep nesting", 0, 200, std::string(3000, '[') + std::string(3000, ']')},
      {"deep nesting in a member", 0, 200, R"({"id": 9, "title": "t", "url": "", "m": )" +
                                                std::string(2000, '[') + std::string(2000, ']') + "}"},
      {"not JSON", 0, 200, "<html>captive portal</html>"},
      {"empty body", 0, 200, ""},
      {"hostile url: file", 0, 200, R"({"id": 9, "title": "t", "url": "file:///C:/Windows/System32/calc.exe"})"},
      {"hostile url: UNC", 0, 200, R"({"id": 9, "title": "t", "url": "\\\\evil\\share\\run.exe"})"},
      {"hostile url: other site", 0, 200, R"({"id": 9, "title": "t", "url": "https://evil.example/"})"},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server(Answer(c.status, c.body));
    Seen seen;
    LatestNews news(c.stored, Options(server), seen.Hooks());
    RunOnce(news);
    EXPECT_EQ(1u, server.Requests().size()) << c.what;
    EXPECT_TRUE(seen.balloons.empty()) << c.what;
    EXPECT_FALSE(news.State().newer) << c.what;
    EXPECT_EQ(c.stored, news.State().id) << c.what;
    EXPECT_FALSE(news.OpenLatestNews()) << c.what;
    EXPECT_TRUE(seen.opened.empty()) << c.what;
    EXPECT_TRUE(seen.remembered.empty()) << c.what;
  }
}

TEST(LatestNews, EmptyLinkShowsTheBalloonButAClickOpensAndWritesNothing) {
  // The reply is valid and newer than the stored 0, but it has an empty url.
  LoopbackHttpServer server(Answer(200, R"({"id": 1, "title": "Hello", "url": ""})"));
  Seen seen;
  LatestNews news(0, Options(server), seen.Hooks());
  RunOnce(news);
  EXPECT_EQ(std::vector<std::wstring>{L"Hello"}, seen.balloons);
  EXPECT_FALSE(news.OpenLatestNews());
  EXPECT_TRUE(seen.opened.empty());
  EXPECT_TRUE(seen.remembered.empty());
}

TEST(LatestNews, OfflineComputerMakesNoRequest) {
  LoopbackHttpServer server(Answer(200, kGoodReply));
  Seen seen;
  seen.online = false;
  LatestNews news(0, Options(server), seen.Hooks());
  RunOnce(news);
  // isConnected is asked once, and because it reports false no request reaches the server.
  EXPECT_EQ(1, seen.connectedChecks);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(seen.balloons.empty());
}

TEST(LatestNews, RepliesComeFromTheServerEveryTime) {
  int served = 0;
  std::mutex lock;
  // Each reply carries the next counter value and a day-long public cache header. The second
  // LatestNews must see id 2, which is only possible if the request went to the server again.
  LoopbackHttpServer server([&](SOCKET s, const std::string&) {
    int n;
    {
      std::lock_guard<std::mutex> g(lock);
      n = ++served;
    }
    std::string body = R"({"id": )" + std::to_string(n) + R"(, "title": "t", "url": ""})";
    LoopbackHttpServer::Reply(s, 200, body, "Cache-Control: public, max-age=86400\r\n");
  });
  // A new Seen and LatestNews per round, both against the same server.
  for (uint32_t expected : {1u, 2u}) {
    Seen seen;
    LatestNews news(0, Options(server), seen.Hooks());
    RunOnce(news);
    EXPECT_EQ(expected, news.State().id);
  }
  EXPECT_EQ(2u, server.Requests().size());
}

// FetchUrlText on its own: the size limit, and the request handle closed
// when a reply does not fit.
TEST(FetchUrlText, SizeLimitAndNoHandleLeftOpen) {
  HINTERNET internet = InternetOpenW(L"Vendrix", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_TRUE(internet);
  // 4095 bytes fit a 4096-byte buffer with room for the terminating NUL that strlen finds. 4096
  // bytes do not fit and must report kTooLarge.
  for (size_t size : {4095u, 4096u}) {
    LoopbackHttpServer server(Answer(200, std::string(size, 'x')));
    std::vector<char> buffer(4096);
    DWORD bufferSize = 4096;
    FetchError error;
    EXPECT_EQ(size == 4095, FetchUrlText(internet, server.Url(), buffer.data(), &bufferSize, &error, nullptr, 30000))
        << size;
    if (size == 4095) {
      EXPECT_EQ(4095u, strlen(buffer.data()));
    } else {
      EXPECT_EQ(FetchError::kTooLarge, error);
    }
  }

  // The server's send of a body far larger than the socket buffers ends only
  // when the client closes the request (WinINet may read the rest away first
  // or reset the connection); a request handle left open keeps it blocked.
  std::atomic<int> sendsEnded{0};
  LoopbackHttpServer server([&](SOCKET s, const std::string&) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\nConnection: close\r\n\r\n";
    // A 32 MiB body, built once and shared by all three connections. It is far larger than the
    // socket buffers, so SendAll blocks until the client side lets go.
    static const std::string body(32 << 20, 'x');
    if (LoopbackHttpServer::SendAll(s, head)) LoopbackHttpServer::SendAll(s, body);
    ++sendsEnded;
  });
  // Each round must end one more server send. A stuck send leaves sendsEnded behind and fails the
  // check after the wait.
  for (int i = 0; i < 3; ++i) {
    std::vector<char> buffer(4096);
    DWORD bufferSize = 4096;
    FetchError error;
    EXPECT_FALSE(FetchUrlText(internet, server.Url(), buffer.data(), &bufferSize, &error, nullptr, 30000));
    EXPECT_EQ(FetchError::kTooLarge, error);
    // After the failure, bufferSize must come back above 4095.
    EXPECT_GT(bufferSize, 4095u);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (sendsEnded < i + 1 && Clock::now() < until) Sleep(20);
    EXPECT_EQ(i + 1, sendsEnded.load()) << "a request handle stayed open after a reply that did not fit";
  }
  InternetCloseHandle(internet);
}

TEST(FetchUrlText, OnlyHttpAddresses) {
  HINTERNET internet = InternetOpenW(L"Vendrix", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_TRUE(internet);
  // A file URL, a non-HTTP scheme and a bare path must all be refused.
  for (const wchar_t* url : {L"file:///C:/windows/win.ini", L"ftp://127.0.0.1/x", L"C:\\windows\\win.ini"}) {
    char buffer[64];
    DWORD size = sizeof(buffer);
    EXPECT_FALSE(FetchUrlText(internet, url, buffer, &size));
  }
  InternetCloseHandle(internet);
}

// At exit the thread is stopped and joined, whether it is still waiting for
// its delay or waiting for a server that does not answer (then within about
// one network time-out: Wine does not abort a blocked call).
TEST(LatestNews, StopEndsTheThreadPromptly) {
  {
    LoopbackHttpServer server(Answer(200, kGoodReply));
    Seen seen;
    // A 600000 ms delay keeps the thread waiting. Stop must end it within 10 s and before any
    // request, and a stopped LatestNews must refuse to start again.
    LatestNews news(0, Options(server, 600000), seen.Hooks());
    ASSERT_TRUE(news.StartNewsThread());
    Sleep(200);
    auto begin = Clock::now();
    news.Stop();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(news.Finished());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(news.StartNewsThread());
  }
  {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The handler holds the connection without replying until release is signalled (or 120 s
    // pass).
    LoopbackHttpServer server([&](SOCKET, const std::string&) { WaitForSingleObject(release, 120000); });
    Seen seen;
    NewsOptions options = Options(server);
    // A short time-out bounds how long a call blocked on the silent server can hold up Stop.
    options.timeoutMs = 3000;
    {
      LatestNews news(0, options, seen.Hooks());
      ASSERT_TRUE(news.StartNewsThread());
      // The thread's request must have reached the server, so Stop meets a blocked call rather
      // than the delay.
      ASSERT_TRUE(server.WaitRequests(1, 30000));
      auto begin = Clock::now();
      news.Stop();
      EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20)) << "Stop waited for the slow server";
      EXPECT_TRUE(news.Finished());
    }
    EXPECT_TRUE(seen.balloons.empty());
    // Signalling release lets the handler return, so the server's destructor at the end of the
    // block can join its worker.
    SetEvent(release);
    CloseHandle(release);
  }
}

}  // namespace
