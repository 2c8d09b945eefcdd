/*
 * Fills a ProcessCounters for a live process from the documented queries, and when private usage
 * or the handle count comes back zero, counts committed private pages by walking the address space
 * or asks CountHandlesOf instead.
 */
#include "tools/soak/process_counters.h"

#include <psapi.h>
#include <tlhelp32.h>

#include "tools/soak/handle_census.h"

namespace {

// Committed private memory: what "private bytes" counts.
uint64_t CommittedPrivate(HANDLE process) {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION m;
  const char* at = nullptr;
  while (VirtualQueryEx(process, at, &m, sizeof(m)) == sizeof(m)) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
    const char* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    // Stops once the next base does not move past the last one, so a wrap at the top of the
    // address space cannot loop forever.
    if (next <= at) break;
    at = next;
  }
  return total;
}

// Scans one system-wide thread snapshot and counts the entries owned by `processId`; 0 when no
// snapshot can be taken.
uint32_t Threads(DWORD processId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof(t);
  uint32_t n = 0;
  for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t)) {
    if (t.th32OwnerProcessID == processId) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

}  // namespace

bool ReadProcessCounters(HANDLE process, DWORD processId, ProcessCounters* out) {
  DWORD code = 0;
  // An ended process fails here, leaving `out` untouched.
  if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) return false;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory))) {
    return false;
  }
  ProcessCounters c;
  c.workingSet = memory.WorkingSetSize;
  c.privateBytes = memory.PrivateUsage ? memory.PrivateUsage : CommittedPrivate(process);
  DWORD handles = 0;
  // A failed call or a zero count both fall back to the system handle list.
  c.handles = GetProcessHandleCount(process, &handles) && handles ? handles : CountHandlesOf(processId);
  c.threads = Threads(processId);
  c.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
  *out = c;
  return true;
}
