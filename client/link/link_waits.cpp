/*
 * Waits that end a thread or pause a connection.
 */
#include "client/link/link_waits.h"

#include <chrono>

void WaitForThreadEnd(HANDLE thread) {
  for (;;) {
    DWORD w = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
    // WAIT_OBJECT_0 + 1 means a sent message is queued. PeekMessageW dispatches it, and the loop
    // then waits again.
    if (w != WAIT_OBJECT_0 + 1) return;  // ended, or the wait itself failed
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void PauseAtLeast(DWORD ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // duration_cast rounds down, so under 1 ms left gives 0. Sleeping 1 ms then avoids a busy
    // loop.
    Sleep(static_cast<DWORD>(left > 0 ? left : 1));
  }
}
