/*
 * Overwrites each 4-byte length with a start code and jumps past its unit, until fewer than four
 * bytes remain at the offset.
 */
#include "client/media/annexb.h"

#include "shared/byte_order.h"

int RewriteLengthPrefixes(uint8_t* data, size_t size) {
  if (!data) return 0;
  int count = 0;
  uint64_t offset = 0;  // 64-bit: offset + 4 + length never wraps
  while (offset + 4 <= size) {
    uint8_t* p = data + offset;
    const uint32_t length = LoadBe32(p);
    p[0] = 0;
    p[1] = 0;
    p[2] = 0;
    p[3] = 1;
    ++count;
    offset += 4 + uint64_t(length);
  }
  return count;
}
