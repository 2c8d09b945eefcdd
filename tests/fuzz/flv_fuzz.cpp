// One FLV file as the phone simulator reads it: header, tags, the
// onMetaData script tag and the AAC configuration, whether its picture
// changes on the way; then every streamed tag made into the media message a
// phone sends and read back as the client reads it (with the composition
// time the tag holds).
#include <string>

#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/phonesim/phone_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FlvClip clip;
  std::string error;
  if (!ParseFlv(data, size, &clip, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  ChangesParameterSets(clip);
  size_t bodies = 0;
  for (const FlvTag& t : clip.tags) {
    bodies += t.body.size();
    if (!IsStreamedTag(t)) continue;
    const Bytes m = MakeMediaMessage(t, t.timestamp);
    FUZZ_CHECK(m.size() >= kMediaMessageHeaderSize);
    const MediaMessageHeader h = ReadMediaMessageHeader(m.data());
    FUZZ_CHECK(h.type == t.type && h.timestamp == t.timestamp);
    FUZZ_CHECK(h.length >= 0 && size_t(h.length) == m.size() - kMediaMessageHeaderSize);
    const MediaMessage mm = ReadMediaMessage(h, m.data() + kMediaMessageHeaderSize);
    FUZZ_CHECK(mm.payloadSize == size_t(h.length));
    // What the simulator makes of a well-formed coded-data tag, the client reads whole.
    if (t.IsAvcCodedData()) {
      FUZZ_CHECK(mm.wellFormed && mm.video.dataSize == t.body.size() - 5);
      FUZZ_CHECK(mm.video.compositionMs >= -0x800000 && mm.video.compositionMs <= 0x7FFFFF);
    }
  }
  FUZZ_CHECK(bodies <= size);
  return 0;
}
