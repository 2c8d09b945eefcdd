/*
 * Checks a received datagram for the discovery question and builds the reply, the TXT record and
 * the instance name.
 */
#include "client/link/discovery.h"

#include <cstring>

bool IsDiscoveryRequest(const uint8_t* datagram, size_t size) {
  // A datagram of 256 bytes or more is refused, so the caller's buffer always has a byte free for
  // the NUL it writes behind the text.
  if (datagram == nullptr || size >= kDiscoveryBufferSize) return false;
  const void* nul = std::memchr(datagram, 0, size);
  // Only the text before the first NUL counts: "Tavro\0xyz" measures 5 and matches.
  const size_t text = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - datagram) : size;
  const size_t want = sizeof kDiscoveryQuestion - 1;
  return text == want && std::memcmp(datagram, kDiscoveryQuestion, want) == 0;
}

std::string DiscoveryReply(unsigned port, const std::string& computerName) {
  return "port:" + std::to_string(port) + ";" + computerName;
}

std::string ServiceTxtRecord(unsigned port) {
  std::string text = "#" + std::to_string(port);  // at most 11 bytes
  // For port 5021 the text "#5021" has 5 bytes, so the record is the byte 5 followed by "#5021".
  return std::string(1, static_cast<char>(text.size())) + text;
}

std::string ServiceInstanceName(const std::string& computerName, int instanceIndex) {
  return computerName + " - Tavro #" + std::to_string(static_cast<long long>(instanceIndex) + 1);
}
