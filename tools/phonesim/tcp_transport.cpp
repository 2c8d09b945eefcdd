/*
 * Implements the Windows Sockets TCP PhoneTransport. Connect and Adopt both start Winsock, and the
 * destructor pairs that start with WSACleanup. Both leave the socket with TCP_NODELAY set and in
 * non-blocking mode. Send and Receive loop on the non-blocking calls and wait at most kPollMs per
 * select, so a cancelled_ flag that Cancel sets from another thread is seen within one poll slice.
 */
#include "tools/phonesim/tcp_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Longest single wait inside Send or Receive, and so roughly how late a Cancel is noticed.
constexpr int kPollMs = 50;

// Used only as a pause until the socket may be ready; callers retry the socket call whatever it
// returns. Example: 1250 ms becomes tv_sec 1 and tv_usec 250000. Winsock ignores select's first
// argument.
bool WaitReady(SOCKET s, bool forWrite, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  const int r = forWrite ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
  return r > 0;
}

}  // namespace

std::unique_ptr<TcpTransport> TcpTransport::Connect(const std::string& host, uint16_t port, int timeoutMs,
                                                    std::string* error) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    if (error) *error = "Windows Sockets unavailable";
    return nullptr;
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // Only IPv4 stream addresses are asked for, and only the first result is tried.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    if (error) *error = "cannot resolve " + host;
    WSACleanup();
    return nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  int lastError = 0;
  // Each attempt uses a fresh socket because a socket whose connect failed is closed. Attempts
  // repeat every 100 ms until timeoutMs has passed since the first one, so a timeout of 0 still
  // makes exactly one attempt.
  for (;;) {
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      break;
    }
    // The socket is still blocking here, so connect waits for the outcome; non-blocking mode is
    // switched on only after success.
    if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
      freeaddrinfo(found);
      BOOL noDelay = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      return std::unique_ptr<TcpTransport>(new TcpTransport(static_cast<uintptr_t>(s)));
    }
    lastError = WSAGetLastError();
    closesocket(s);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(timeoutMs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  freeaddrinfo(found);
  if (error) *error = "cannot connect to " + host + ":" + std::to_string(port) + " (error " + std::to_string(lastError) + ")";
  WSACleanup();
  return nullptr;
}

std::unique_ptr<TcpTransport> TcpTransport::Adopt(uintptr_t socket) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);  // paired with the destructor's WSACleanup
  const SOCKET s = static_cast<SOCKET>(socket);
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return std::unique_ptr<TcpTransport>(new TcpTransport(socket));
}

TcpTransport::~TcpTransport() {
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

bool TcpTransport::Send(const uint8_t* data, size_t size) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  size_t done = 0;
  while (done < size) {
    if (cancelled_) return false;
    // Capping each send at 1 MiB keeps the count within the int that send takes.
    const int chunk = static_cast<int>(std::min<size_t>(size - done, 1 << 20));
    const int n = send(s, reinterpret_cast<const char*>(data + done), chunk, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // WSAEWOULDBLOCK only means the send buffer is full: pause up to kPollMs, then retry after
    // checking cancelled_ again. Any other error, or a send of 0 bytes, ends with false.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      WaitReady(s, true, kPollMs);
      continue;
    }
    return false;
  }
  return true;
}

long TcpTransport::Receive(uint8_t* data, size_t size, int timeoutMs) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cancelled_) return -1;
    const int n = recv(s, reinterpret_cast<char*>(data), static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    // A recv result of 0 means the peer closed, and it is passed through as 0.
    if (n >= 0) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kTimedOut;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Waits the smaller of the time left and kPollMs. Example: a 120 ms timeout on a silent peer
    // waits 50, 50, then 20 ms, and then returns kTimedOut.
    WaitReady(s, false, static_cast<int>(std::min<long long>(left, kPollMs)));
  }
}

// Only the sending half is closed; Receive keeps working until the peer closes its side.
void TcpTransport::ShutdownSend() { shutdown(static_cast<SOCKET>(socket_), SD_SEND); }

void TcpTransport::Cancel() { cancelled_ = true; }
