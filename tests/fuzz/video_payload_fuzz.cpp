// One video payload as the phone sends it (an FLV video tag body whose coded
// data carries a 4-byte block length): the payload reader, then the work the
// video pin does on what it found: parameter sets behind a start code, coded
// data rewritten in place from 4-byte lengths to start codes.
#include <memory>
#include <vector>

#include "client/link/protocol.h"
#include "client/media/annexb.h"
#include "client/media/media_packet.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VideoPayload v;
  if (!ReadVideoPayload(data, size, &v)) return 0;
  FUZZ_CHECK(size >= 9);
  FUZZ_CHECK(Inside(v.sps, v.spsSize, data, size) && Inside(v.pps, v.ppsSize, data, size));
  FUZZ_CHECK(Inside(v.data, v.dataSize, data, size));
  if (v.sequenceHeader) {
    FUZZ_CHECK(v.keyframe && v.dataSize == 0);
    for (const auto& set : {std::make_pair(v.sps, v.spsSize), std::make_pair(v.pps, v.ppsSize)}) {
      std::unique_ptr<MediaPacket> p = MakeMediaPacket(set.first, static_cast<int>(set.second), 0, 4, false);
      FUZZ_CHECK(p && size_t(p->size) == (set.second ? set.second + 4 : 0));
    }
    return 0;
  }
  std::unique_ptr<MediaPacket> p = MakeMediaPacket(v.data, static_cast<int>(v.dataSize), 0, 0, v.keyframe);
  FUZZ_CHECK(p && size_t(p->size) == v.dataSize);
  const int rewritten = RewriteLengthPrefixes(p->data.get(), v.dataSize);
  // Only the length fields change, each to a start code; they follow one
  // another by their lengths as the phone wrote them.
  int fields = 0;
  size_t next = 0;
  for (size_t i = 0; i < v.dataSize; ++i) {
    if (i == next && v.dataSize - i >= 4) {
      FUZZ_CHECK(p->data[i] == 0 && p->data[i + 1] == 0 && p->data[i + 2] == 0 && p->data[i + 3] == 1);
      const uint64_t length = uint64_t(v.data[i]) << 24 | uint32_t(v.data[i + 1]) << 16 | uint32_t(v.data[i + 2]) << 8 | v.data[i + 3];
      next = i + 4 + length > v.dataSize ? v.dataSize : size_t(i + 4 + length);
      ++fields;
      i += 3;
      continue;
    }
    FUZZ_CHECK(p->data[i] == v.data[i]);
  }
  FUZZ_CHECK(rewritten == fields);
  return 0;
}
