// What a process holds, as Task Manager shows it: private bytes, working
// set, handles, threads, GDI objects. Where the documented call answers
// nothing (Wine reports no private usage and no handle count), the same
// figure is counted another way: committed private pages by walking the
// address space, handles from the system's handle list.
#pragma once

#include <windows.h>

#include <cstdint>

struct ProcessCounters {
  uint64_t privateBytes = 0;
  uint64_t workingSet = 0;
  uint32_t handles = 0;
  uint32_t threads = 0;
  uint32_t gdiObjects = 0;  // 0 where the system does not report them (Wine)
};

// False when the process cannot be queried (it ended, or no rights).
bool ReadProcessCounters(HANDLE process, DWORD processId, ProcessCounters* out);
