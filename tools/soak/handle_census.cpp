/*
 * Counts another process's handles by kind. HandlesOf reads the system's whole handle list through
 * ntdll and keeps one process's entries. TakeHandleCensus duplicates each entry into this process
 * and asks ntdll for the object's type and name. A named object counts both under its type and
 * under "Type name". HandleCensusGrowth reports every change between two censuses, while
 * HandlesLeftBehind reports only growth past per-kind allowances.
 */
#include "tools/soak/handle_census.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace {

using NtStatus = LONG;
// HandlesOf grows its buffer each time the query answers with this status.
constexpr NtStatus kInfoLengthMismatch = static_cast<NtStatus>(0xC0000004L);
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectNameInformation = 1;
constexpr ULONG kObjectTypeInformation = 2;

// One entry of the extended system handle list.
struct ExtendedHandleEntry {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG access;
  USHORT creatorBackTrace;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};

struct CountedString {  // the UNICODE_STRING at the start of both answers
  USHORT length;
  USHORT maximumLength;
  PWSTR buffer;
};

template <typename F>
F Ntdll(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

std::string Utf8(const wchar_t* text, int chars) {
  // The first call measures the UTF-8 size and the second converts; a zero or failing size gives
  // an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, chars, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, chars, &out[0], n, nullptr, nullptr);
  return out;
}

using QueryObject = NtStatus(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

std::string ObjectString(QueryObject query, HANDLE h, ULONG what) {
  alignas(8) uint8_t buffer[4096];
  ULONG needed = 0;
  // Any failure, including an answer longer than the 4096-byte buffer, yields an empty string,
  // which callers treat as no type or no name.
  if (query(h, what, buffer, sizeof buffer, &needed) != 0) return "";
  CountedString s;
  memcpy(&s, buffer, sizeof s);
  if (!s.buffer || !s.length) return "";
  // The length is in bytes, so 24 bytes become 12 UTF-16 characters.
  return Utf8(s.buffer, s.length / 2);
}

// The entries of the system's handle list that belong to `processId`; false
// when the list cannot be read.
bool HandlesOf(DWORD processId, std::vector<ExtendedHandleEntry>* out) {
  using QuerySystem = NtStatus(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto querySystem = Ntdll<QuerySystem>("NtQuerySystemInformation");
  if (!querySystem) return false;
  std::vector<uint8_t> list(1 << 20);
  NtStatus status;
  ULONG needed = 0;
  // The buffer starts at 1 MiB and doubles on each length mismatch until it reaches 64 MiB; a
  // mismatch at that size, or any other status, gives false.
  while ((status = querySystem(kSystemExtendedHandleInformation, list.data(), static_cast<ULONG>(list.size()),
                               &needed)) == kInfoLengthMismatch &&
         list.size() < (64u << 20)) {
    list.resize(list.size() * 2);
  }
  if (status != 0) return false;
  ULONG_PTR count = 0;
  memcpy(&count, list.data(), sizeof count);
  const size_t first = 2 * sizeof(ULONG_PTR);  // the count and a reserved word
  // This rejects a count whose entries would run past the buffer the system filled.
  if (first + count * sizeof(ExtendedHandleEntry) > list.size()) return false;
  out->clear();
  for (ULONG_PTR i = 0; i < count; ++i) {
    ExtendedHandleEntry e;
    memcpy(&e, list.data() + first + i * sizeof e, sizeof e);
    if (e.processId == processId) out->push_back(e);
  }
  return true;
}

}  // namespace

int CensusCount(const std::map<std::string, int>& counts, const std::string& key) {
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

uint32_t CountHandlesOf(DWORD processId) {
  std::vector<ExtendedHandleEntry> handles;
  // The result is zero both when the list cannot be read and when the process holds no handles.
  return HandlesOf(processId, &handles) ? static_cast<uint32_t>(handles.size()) : 0;
}

bool TakeHandleCensus(DWORD processId, HandleCensus* out) {
  const auto queryObject = Ntdll<QueryObject>("NtQueryObject");
  std::vector<ExtendedHandleEntry> handles;
  if (!queryObject || !HandlesOf(processId, &handles)) return false;
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
  if (!process) return false;
  HandleCensus c;
  for (const ExtendedHandleEntry& e : handles) {
    ++c.total;
    HANDLE mine = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(e.handle), GetCurrentProcess(), &mine, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      // A handle that cannot be duplicated still counts in total and under the key (unreadable).
      ++c.unreadable;
      ++c.byType["(unreadable)"];
      continue;
    }
    std::string type = ObjectString(queryObject, mine, kObjectTypeInformation);
    // Without a type name the entry's type index stands in, as "(type 12)".
    if (type.empty()) type = "(type " + std::to_string(e.objectTypeIndex) + ")";
    ++c.byType[type];
    const std::string name = ObjectString(queryObject, mine, kObjectNameInformation);
    // The key joins type and name, so one name under two types stays apart. The duplicate is
    // closed after both queries.
    if (!name.empty()) ++c.byTypeName[type + " " + name];
    CloseHandle(mine);
  }
  CloseHandle(process);
  *out = std::move(c);
  return true;
}

namespace {

void Growth(const std::map<std::string, int>& a, const std::map<std::string, int>& b, std::ostringstream* out) {
  // Copying a and then adding b's keys gives the union of keys. The copied values go unused,
  // because each count comes from CensusCount, so a key missing on one side counts as zero.
  std::map<std::string, int> keys = a;
  for (const auto& kv : b) keys[kv.first];
  for (const auto& kv : keys) {
    const int from = CensusCount(a, kv.first);
    const int to = CensusCount(b, kv.first);
    // Only the plus sign is added by hand; a fall prints its own minus, as "Event -3 (10 -> 7)".
    if (from != to) *out << "  " << kv.first << ' ' << (to > from ? "+" : "") << (to - from) << " (" << from << " -> " << to << ")\n";
  }
}

}  // namespace

std::string HandleCensusGrowth(const HandleCensus& before, const HandleCensus& after) {
  std::ostringstream out;
  Growth(before.byType, after.byType, &out);
  std::ostringstream named;
  Growth(before.byTypeName, after.byTypeName, &named);
  // The named section and its heading appear only when some named object changed.
  if (!named.str().empty()) out << " named objects:\n" << named.str();
  return out.str();
}

std::string HandlesLeftBehind(const HandleCensus& early, const HandleCensus& late, int cycles, bool walksCameras) {
  const auto walkKeys = [](const HandleCensus& c) {
    int n = 0;
    for (const auto& kv : c.byTypeName) {
      // These are registry keys of camera entries: names starting "Key " that hold "\Instance\".
      if (kv.first.rfind("Key ", 0) == 0 && kv.first.find("\\Instance\\") != std::string::npos) n += kv.second;
    }
    return n;
  };
  std::map<std::string, int> types = early.byType;
  for (const auto& kv : late.byType) types[kv.first];
  std::string why;
  for (const auto& kv : types) {
    int grown = CensusCount(late.byType, kv.first) - CensusCount(early.byType, kv.first);
    int allowed = 2;  // pools of Wine's own that come and go
    // Each cycle may leave two events, so five cycles allow 12, and an Event growth of 13 is
    // reported as "Event +13; ".
    if (kv.first == "Event") allowed += 2 * cycles;
    if (kv.first == "Key") {
      const int walk = walkKeys(late) - walkKeys(early);
      if (walk > 2 && !walksCameras) why += "camera entry keys +" + std::to_string(walk) + "; ";
      // The camera keys are taken out of the Key growth in either case, so they are judged only by
      // the walk check above.
      grown -= walk;
    }
    // Handles that could not be duplicated are never judged against an allowance.
    if (kv.first == "(unreadable)") continue;
    if (grown > allowed) why += kv.first + " +" + std::to_string(grown) + "; ";
  }
  return why;
}
