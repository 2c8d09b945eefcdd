// A tiny HTTP server for the news tests, bound to 127.0.0.1 only on a port
// the system picks. Each connection's request head is recorded and handed
// to the test's handler, which writes whatever reply it likes (or none).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serve runs on thread_ and accepts connections. Each connection gets its own worker running
// ServeOne, which records the head, calls the handler and closes the socket. open_, workers_ and
// requests_ are shared between these threads under lock_.
class LoopbackHttpServer {
public:
  // Serves one accepted connection; `request` is the head up to its blank line.
  using Handler = std::function<void(SOCKET client, const std::string& request)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back.
    addr.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int len = sizeof(addr);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_, 8);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackHttpServer() {
    // stopping_ is set before listen_ is closed. That makes accept fail so Serve returns, and a
    // connection accepted in between is closed under the lock instead of getting a worker.
    stopping_ = true;
    closesocket(listen_);
    thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Closing the open client sockets unblocks workers still waiting in recv or send.
      for (SOCKET s : open_) closesocket(s);
      // The workers are joined outside the lock, because ServeOne takes lock_ to finish.
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    WSACleanup();
  }

  std::wstring Url(const char* path = "/api/tavro?a=latest_news") const {
    std::string text = "http://127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(text.begin(), text.end());
  }

  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

  // Waits until `n` requests arrived; false after `ms`.
  bool WaitRequests(size_t n, DWORD ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is checked under the lock, so requests that arrived before the wait still
    // count.
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
  }

  // A reply with the status line, optional extra headers and the body.
  static void Reply(SOCKET s, int status, const std::string& body, const std::string& headers = "") {
    // Content-Length and Connection: close mark where the body ends. Each extra header must end in
    // CRLF, since the blank line follows it directly.
    std::string text = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    SendAll(s, text);
  }

  static bool SendAll(SOCKET s, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // At most 64 KiB per call, so the length fits the int that send takes. A short send loops
      // for the rest.
      int n = send(s, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 65536)), 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

private:
  void Serve() {
    for (;;) {
      SOCKET client = accept(listen_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) {
        closesocket(client);
        return;
      }
      open_.push_back(client);
      workers_.emplace_back([this, client] { ServeOne(client); });
    }
  }

  void ServeOne(SOCKET client) {
    std::string head;
    char buf[1024];
    // Reads until the blank line or 64 KiB. The recorded head may include bytes past the blank
    // line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = recv(client, buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(head);
    }
    changed_.notify_all();
    // The handler is skipped once the server is shutting down.
    if (!stopping_) handler_(client, head);
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == client) {
        closesocket(client);
        open_.erase(it);
        break;
      }
    }
  }

  Handler handler_;
  SOCKET listen_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};
