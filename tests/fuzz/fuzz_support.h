// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then keeps the input), and a byte stream that hands the input
// out the way a socket's exact receive does (all the bytes asked for, or the
// connection has ended).
//
// libFuzzer passes each input in a heap buffer of exactly its size, so any
// read past its end is caught by AddressSanitizer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                                                          \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);        \
      std::abort();                                                                                    \
    }                                                                                                  \
  } while (0)

// Whether [inner, inner + innerSize) lies inside [outer, outer + outerSize).
inline bool Inside(const uint8_t* inner, size_t innerSize, const uint8_t* outer, size_t outerSize) {
  if (innerSize == 0) return true;
  return inner >= outer && inner <= outer + outerSize && innerSize <= size_t(outer + outerSize - inner);
}

class ByteStream {
public:
  ByteStream(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  // Copies exactly n bytes to out; false (nothing copied) when fewer are left.
  bool Receive(uint8_t* out, size_t n) {
    if (n > left_) return false;
    if (n) std::memcpy(out, data_, n);
    data_ += n;
    left_ -= n;
    return true;
  }
  // Up to n bytes: what a receive of whatever is queued returns.
  size_t ReceiveSome(uint8_t* out, size_t n) {
    n = std::min(n, left_);
    Receive(out, n);
    return n;
  }
  // One byte, or `otherwise` when the stream has ended.
  uint8_t Byte(uint8_t otherwise = 0) {
    uint8_t b = otherwise;
    Receive(&b, 1);
    return b;
  }
  size_t Left() const { return left_; }

private:
  const uint8_t* data_;
  size_t left_;
};
