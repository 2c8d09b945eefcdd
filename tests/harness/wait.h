// Waiting in a test for a state another thread or process brings about: the
// state is polled, with a bound, instead of judged after a fixed sleep.
#pragma once

#include <windows.h>

#include <functional>

namespace harness {

// Polls `done` every pollMs until it holds (true) or timeoutMs has passed
// (false, after one last look).
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs = 20) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(pollMs);
  }
}

}  // namespace harness
