// Native (host compiler) check of the phone link's readers of outside input
// that live outside the protocol module: the discovery question and the
// handshake's message framing. Built with AddressSanitizer and UBSan by
// native-check.sh; runs a few exact cases, then random input in exactly
// sized heap buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "client/link/discovery.h"
#include "client/link/handshake_framing.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
  }
}

bool Question(const std::string& s) {
  std::vector<uint8_t> copy(s.begin(), s.end());
  return IsDiscoveryRequest(copy.empty() ? nullptr : copy.data(), copy.size());
}

HandshakeFrame Frame(std::vector<uint8_t> bytes) { return HandshakeMessageFrame(bytes.data(), bytes.size()); }

}  // namespace

int main() {
  Check(Question("Tavro"), "Tavro");
  Check(Question(std::string("Tavro\0x", 7)), "Tavro NUL x");
  Check(!Question("Tavr"), "Tavr");
  Check(!Question(""), "empty");
  Check(!Question(std::string(256, 'T')), "256 bytes");
  Check(Frame({0x12}).kind == HandshakeFrame::Known && Frame({0x12}).size == 285, "start information");
  Check(Frame({0x88}).kind == HandshakeFrame::NeedMore && Frame({0x88}).size == 2, "control needs its code");
  Check(Frame({0x88, 0x10}).size == 4, "Status");
  Check(Frame({0x88, 0x13}).size == 9, "Settings");
  Check(Frame({0x88, 0x99}).kind == HandshakeFrame::Unknown, "other control");
  Check(Frame({0x09}).kind == HandshakeFrame::Unknown, "other byte");
  Check(HandshakeMessageFrame(nullptr, 0).kind == HandshakeFrame::NeedMore, "nothing yet");

  std::mt19937 random(12345);
  volatile size_t sink = 0;
  for (int round = 0; round < 200000; ++round) {
    const size_t size = random() % 300;
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (size >= 5 && round % 3 == 0) bytes.assign({'T', 'a', 'v', 'r', 'o'}), bytes.resize(size);
    sink = sink + IsDiscoveryRequest(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    if (!bytes.empty()) {
      const HandshakeFrame f = HandshakeMessageFrame(bytes.data(), 1 + random() % bytes.size());
      sink = sink + f.size;
    }
  }
  std::printf("%s (%d failures)\n", g_failures ? "FAILED" : "ok", g_failures);
  return g_failures ? 1 : 0;
}
