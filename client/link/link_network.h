// Where the phone link's sockets are bound. The program binds every address
// and answers discovery on UDP port 5895; tests keep everything on the
// loopback address and may move discovery to a port of their own. Set before
// `Startup`; read by the socket thread, the port probe and the responder.
#pragma once

#include <winsock2.h>

#include <cstdint>

constexpr uint16_t kDiscoveryPort = 5895;

struct LinkNetworkSettings {
  bool loopbackOnly = false;              // bind 127.0.0.1 instead of every address
  uint16_t discoveryPort = kDiscoveryPort;  // UDP port of the discovery responder
};

LinkNetworkSettings& LinkNetwork();

// An overlapped IPv4 TCP socket bound to `port` (written as a decimal
// service string for the passive address lookup) on the link's address, or
// INVALID_SOCKET. `lookedUp`, when given, tells whether the address lookup
// itself succeeded (a failed lookup is not the port's fault). Windows Sockets
// must be started.
SOCKET BindTcpPort(unsigned port, bool* lookedUp);
