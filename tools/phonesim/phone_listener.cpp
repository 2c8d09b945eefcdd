/*
 * Listens for TCP connections on the loopback address and hands each accepted socket over as a
 * TcpTransport. The constructor starts Winsock, binds and listens. The destructor closes the
 * socket and calls WSACleanup. Accept polls with short select calls, so a Cancel from another
 * thread is seen between them.
 */
#include "tools/phonesim/phone_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

namespace {
constexpr int kPollMs = 50;
}

PhoneListener::PhoneListener(uint16_t port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 5) == 0) {
    int len = sizeof a;
    // With port 0 the system picks the port, and getsockname reads it back so that Port reports
    // the real one.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  } else if (s != INVALID_SOCKET) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  // On any failure this stores INVALID_SOCKET, so Listening is false and Port stays 0.
  socket_ = static_cast<uintptr_t>(s);
}

PhoneListener::~PhoneListener() {
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

bool PhoneListener::Listening() const { return static_cast<SOCKET>(socket_) != INVALID_SOCKET; }

std::unique_ptr<TcpTransport> PhoneListener::Accept(int timeoutMs) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  if (s == INVALID_SOCKET) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (!cancelled_) {
    // Each wait lasts at most kPollMs, so a Cancel ends Accept within about 50 ms even with no
    // time-out.
    int slice = kPollMs;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return nullptr;
      slice = static_cast<int>(std::min<long long>(left, kPollMs));
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {0, slice * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) continue;
    SOCKET c = accept(s, nullptr, nullptr);
    if (c != INVALID_SOCKET) return TcpTransport::Adopt(static_cast<uintptr_t>(c));
  }
  return nullptr;
}
