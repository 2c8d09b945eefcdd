#include "filters/source/stream_clock.h"

#include <windows.h>

int64_t StreamClockNow() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  // Whole seconds and the remainder apart, so the product never overflows.
  const int64_t seconds = c.QuadPart / frequency;
  const int64_t rest = c.QuadPart % frequency;
  return seconds * 10000000 + rest * 10000000 / frequency;
}
