// One discovery datagram from anyone on the network: a question is the text
// "Tavro" up to the first NUL byte or the end, in a datagram that does not
// fill the 256-byte receive buffer; checked against that rule written out.
#include <cstring>

#include "client/link/discovery.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool question = IsDiscoveryRequest(data, size);
  const size_t text = data ? strnlen(reinterpret_cast<const char*>(data), size) : 0;
  const bool expected = size < kDiscoveryBufferSize && text == std::strlen(kDiscoveryQuestion) &&
                        std::memcmp(data, kDiscoveryQuestion, text) == 0;
  FUZZ_CHECK(question == expected);
  return 0;
}
