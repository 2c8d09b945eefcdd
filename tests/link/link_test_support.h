// Helpers of the phone-link tests: loopback sockets (free ports, a UDP
// asker), file and debug log helpers, and a running phone simulator.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/link/logger.h"
#include "tests/protocol/protocol_test_support.h"  // ClipPath
#include "tools/phonesim/phone_sim.h"
#include "tools/phonesim/tcp_transport.h"

inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Windows Sockets for the lifetime of a test program.
struct SocketsUp {
  SocketsUp() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  ~SocketsUp() { WSACleanup(); }
};

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A port of 127.0.0.1 that nobody uses at the moment (of the given type).
inline uint16_t FreePort(int type) {
  SOCKET s = socket(AF_INET, type, 0);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// Holds a TCP port of 127.0.0.1 (bound and listening) while it lives.
class PortHolder {
public:
  explicit PortHolder(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(port);
    held_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s_, 1) == 0;
  }
  ~PortHolder() { closesocket(s_); }
  bool Held() const { return held_; }

private:
  SOCKET s_;
  bool held_ = false;
};

// Asks a discovery responder on 127.0.0.1 and waits for its answer.
class UdpAsker {
public:
  UdpAsker() {
    s_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = Loopback(0);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpAsker() { Close(); }
  void Close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  void Send(const std::string& datagram, uint16_t port) {
    sockaddr_in to = Loopback(port);
    sendto(s_, datagram.data(), static_cast<int>(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within `timeoutMs`; false when none came.
  bool Receive(std::string* answer, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
    char buf[512];
    int n = recvfrom(s_, buf, sizeof buf, 0, nullptr, nullptr);
    if (n < 0) return false;
    answer->assign(buf, static_cast<size_t>(n));
    return true;
  }
  // Sends `datagram` and returns the answer, or "" after `timeoutMs`.
  std::string Ask(const std::string& datagram, uint16_t port, int timeoutMs = 1000) {
    Drain();
    Send(datagram, port);
    std::string answer;
    return Receive(&answer, timeoutMs) ? answer : std::string();
  }
  // Asks until answered, for a responder that is still starting (in another
  // process, perhaps, on a busy machine).
  std::string AskUntilAnswered(uint16_t port, int timeoutMs = 30000) {
    const int64_t end = NowMs() + timeoutMs;
    do {
      std::string a = Ask("Tavro", port, 200);
      if (!a.empty()) return a;
    } while (NowMs() < end);
    return std::string();
  }
  void Drain() {
    std::string ignored;
    while (Receive(&ignored, 0)) {
    }
  }

private:
  SOCKET s_ = INVALID_SOCKET;
};

inline std::string ReadFileText(const std::wstring& path) {
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// The client's debug log (Logger::Instance().Path()) written while the
// object lives.
class DebugLogOn {
public:
  DebugLogOn() { g_debugMode = true; }
  ~DebugLogOn() { g_debugMode = false; }
  DebugLogOn(const DebugLogOn&) = delete;
  DebugLogOn& operator=(const DebugLogOn&) = delete;
};

// How many times `what` stands in `text`.
inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Waits until the text file at `path` (a debug log) holds `line` at least
// `times` times.
inline bool WaitForLines(const std::wstring& path, const std::string& line, size_t times, int timeoutMs = 30000) {
  const int64_t end = NowMs() + timeoutMs;
  while (Occurrences(ReadFileText(path), line) < times) {
    if (NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The folder of this test program.
inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// A phone transport that notes when the client closed the connection.
class WatchedTransport : public PhoneTransport {
public:
  explicit WatchedTransport(std::unique_ptr<TcpTransport> inner) : inner_(std::move(inner)) {}
  bool Send(const uint8_t* data, size_t size) override { return inner_->Send(data, size); }
  long Receive(uint8_t* data, size_t size, int timeoutMs) override {
    long n = inner_->Receive(data, size, timeoutMs);
    if ((n == 0 || n == -1) && !cancelled_ && closedAtMs_ == 0) closedAtMs_ = NowMs();
    return n;
  }
  void ShutdownSend() override { inner_->ShutdownSend(); }
  void Cancel() override {
    cancelled_ = true;
    inner_->Cancel();
  }
  // When the client's close was seen (0: not seen).
  int64_t ClosedAtMs() const { return closedAtMs_; }

private:
  std::unique_ptr<TcpTransport> inner_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> closedAtMs_{0};
};

// One simulated phone connection on its own thread.
class PhoneRun {
public:
  PhoneRun(uint16_t port, PhoneSimOptions options, const FlvClip* clip) : sim_(std::move(options), clip) {
    sim_.SetControlSink([this](const ClientMessage& m) {
      std::lock_guard<std::mutex> g(lock_);
      times_.push_back(NowMs());
      names_.push_back(ClientMessageName(m));
    });
    thread_ = std::thread([this, port] {
      std::string error;
      auto tcp = TcpTransport::Connect("127.0.0.1", port, 5000, &error);
      if (!tcp) {
        connectError_ = error;
        done_ = true;
        return;
      }
      WatchedTransport* t;
      {
        std::lock_guard<std::mutex> g(lock_);
        transport_ = std::make_unique<WatchedTransport>(std::move(tcp));
        t = transport_.get();
      }
      result_ = sim_.Run(*t);
      done_ = true;
    });
  }
  ~PhoneRun() {
    sim_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the run to end.
  PhoneSimResult Wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  bool Done() const { return done_; }
  bool WaitDone(int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    while (!done_ && NowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done_;
  }
  void Stop() { sim_.Stop(); }
  PhoneSim& Sim() { return sim_; }
  const std::string& ConnectError() const { return connectError_; }
  // Whether it got its connection to the client (accepted, or waiting in
  // the client's queue of connections not yet accepted).
  bool Connected() const {
    std::lock_guard<std::mutex> g(lock_);
    return transport_ != nullptr;
  }
  // Names of the client's messages ("Start", "Bye", ...) in arrival order.
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> g(lock_);
    return names_;
  }
  // When the first message of that name arrived (0: never).
  int64_t ArrivedAtMs(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return times_[i];
    return 0;
  }
  int64_t ClosedAtMs() const {
    std::lock_guard<std::mutex> g(lock_);
    return transport_ ? transport_->ClosedAtMs() : 0;
  }
  bool WaitForMessage(const std::string& name, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    while (ArrivedAtMs(name) == 0 && NowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ArrivedAtMs(name) != 0;
  }

private:
  PhoneSim sim_;
  std::unique_ptr<WatchedTransport> transport_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  PhoneSimResult result_ = PhoneSimResult::Stopped;
  std::string connectError_;
  mutable std::mutex lock_;
  std::vector<int64_t> times_;
  std::vector<std::string> names_;
};
