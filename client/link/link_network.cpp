/*
 * Keeps one process-wide settings record, created on first use, and binds the link's TCP sockets
 * on the address those settings choose.
 */
#include "client/link/link_network.h"

#include <ws2tcpip.h>

#include <string>

LinkNetworkSettings& LinkNetwork() {
  static LinkNetworkSettings settings;
  return settings;
}

SOCKET BindTcpPort(unsigned port, bool* lookedUp) {
  if (lookedUp) *lookedUp = false;
  addrinfo hints = {};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(LinkNetwork().loopbackOnly ? "127.0.0.1" : nullptr, service.c_str(), &hints, &found) != 0 ||
      !found)
    return INVALID_SOCKET;
  if (lookedUp) *lookedUp = true;
  SOCKET s = WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
  // A failed bind closes the socket, so the caller gets either a bound socket or INVALID_SOCKET.
  // `lookedUp` stays true, which tells a taken port apart from a failed lookup.
  if (s != INVALID_SOCKET && bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  return s;
}
