// Turns an AVCC block (NAL units each preceded by a 4-byte big-endian length)
// into the start-code form the H.264 decoder reads, in place: every length
// field becomes 00 00 00 01. The bytes come from the phone, so the walk never
// reads or writes outside the packet: it stops at a length that points past
// the end. No windows.h here: builds natively too.
#pragma once

#include <cstddef>
#include <cstdint>

// Rewrites the length fields of data[0..size) and returns how many it
// rewrote. A block shorter than 4 bytes is left alone.
int RewriteLengthPrefixes(uint8_t* data, size_t size);
