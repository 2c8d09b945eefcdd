// Where the phone link's sockets are bound. The program binds every address
// and answers discovery on UDP port 5895; tests keep everything on the
// loopback address and may move discovery to a port of their own. Set before
// `Startup`; read by the socket thread, the port probe and the responder.
#pragma once

#include <cstdint>

constexpr uint16_t kDiscoveryPort = 5895;

struct LinkNetworkSettings {
  bool loopbackOnly = false;              // bind 127.0.0.1 instead of every address
  uint16_t discoveryPort = kDiscoveryPort;  // UDP port of the discovery responder
};

LinkNetworkSettings& LinkNetwork();
