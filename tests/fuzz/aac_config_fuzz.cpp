// An audio payload as the phone sends it (two FLV header bytes, then AAC
// data), and the AAC configuration that opens the stream: the client's
// reader (aac_config.h) on the payload's data and on the whole input, and
// the simulator's reader of the same block, which must agree with it on
// every plain (non-SBR) configuration the client accepts.
#include "client/link/protocol.h"
#include "client/media/aac_config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/phonesim/flv_reader.h"

namespace {

void Check(const uint8_t* data, size_t size) {
  AacConfig c;
  const bool ok = ParseAudioSpecificConfig(data, size, &c);
  int rate = 0, channels = 0;
  const bool simulator = ReadAacConfig(data, size, &rate, &channels);
  if (!ok) return;
  FUZZ_CHECK(size >= 2 && size <= 16);
  FUZZ_CHECK(c.objectType >= 1 && c.objectType <= 4 && c.sampleRate > 0 && c.sampleRate < (1 << 24));
  FUZZ_CHECK(c.channelConfig >= 0 && c.channelConfig <= 7);
  FUZZ_CHECK(c.sbr ? c.extSampleRate > 0 : c.extSampleRate == 0 && !c.ps);
  if (!c.sbr && c.channelConfig != 0) {
    FUZZ_CHECK(simulator && rate == c.sampleRate);
    FUZZ_CHECK(channels == (c.channelConfig == 7 ? 8 : c.channelConfig));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioPayload a;
  if (ReadAudioPayload(data, size, &a)) {
    FUZZ_CHECK(a.data == data + 2 && a.dataSize == size - 2);
    Check(a.data, a.dataSize);
  }
  Check(data, size);
  return 0;
}
