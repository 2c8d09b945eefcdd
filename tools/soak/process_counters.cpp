#include "tools/soak/process_counters.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// Committed private memory: what "private bytes" counts.
uint64_t CommittedPrivate(HANDLE process) {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION m;
  const char* at = nullptr;
  while (VirtualQueryEx(process, at, &m, sizeof(m)) == sizeof(m)) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
    const char* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// One entry of the system handle list (SystemHandleInformation, 16).
struct HandleEntry {
  ULONG processId;
  UCHAR objectType;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};

uint32_t HandlesFromSystemList(DWORD processId) {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<uint8_t> buffer(1 << 20);
  LONG status;
  ULONG needed = 0;
  while ((status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
             static_cast<LONG>(0xC0000004L) &&
         buffer.size() < (64u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return 0;
  ULONG count = 0;
  memcpy(&count, buffer.data(), sizeof(count));
  const size_t first = sizeof(void*);  // the count, padded to the entries' alignment
  if (first + static_cast<size_t>(count) * sizeof(HandleEntry) > buffer.size()) return 0;
  uint32_t mine = 0;
  for (ULONG i = 0; i < count; ++i) {
    HandleEntry e;
    memcpy(&e, buffer.data() + first + i * sizeof(HandleEntry), sizeof(e));
    if (e.processId == processId) ++mine;
  }
  return mine;
}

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
  c.handles = GetProcessHandleCount(process, &handles) && handles ? handles : HandlesFromSystemList(processId);
  c.threads = Threads(processId);
  c.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
  *out = c;
  return true;
}
