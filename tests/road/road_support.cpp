/*
 * Windows helpers for the road tests: finding built files through an environment variable, running
 * child processes with their output captured, checking that COM classes can be created, scratch
 * folders that are deleted with their contents, and counting a process's threads, handles and GUI
 * objects. RunProgram underlies Regsvr32 and UnregisterFilterLibraries. CountProcessResources
 * falls back to the system handle table when the handle count reads nothing, and
 * WaitForStillCounts reads it repeatedly until threads and handles settle.
 */
#include "tests/road/road_support.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "tests/harness/process_start.h"

namespace road {

namespace {

// An unset variable gives ".". A Unix absolute path is reached through drive Z:, e.g. "/opt/dist"
// with "a.ax" gives "Z:\opt\dist\a.ax". Widening copies byte by byte, so only ASCII paths come
// through unchanged.
std::wstring WinePath(const char* variable, const std::wstring& tail) {
  const char* root = std::getenv(variable);
  std::string path = root ? root : ".";
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (!wide.empty() && wide[0] == L'\\') wide = L"Z:" + wide;
  return wide + L"\\" + tail;
}

// Deletes depth first and ignores failures, so a file that is still open stays behind, and then so
// does its folder.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring DistFile(const std::wstring& name) { return WinePath("TAVRO_DIST_DIR", name); }


std::string Narrow(const std::wstring& text) {
  std::string out;
  // Characters above 127 become '?' rather than being encoded.
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

int RunProgram(const std::wstring& commandLine, DWORD timeoutMs, std::string* output) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // A pipe is made only when output is wanted, and its handles are inheritable because of sa.
  if (output && !CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  // Only the write end should reach the child, so the read end is excluded from inheritance.
  if (readEnd) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi = {};
  const bool started = harness::CreateProcessPatiently(nullptr, commandLine, output != nullptr, &si, &pi);
  // The parent must drop its own copy of the write end, or ReadFile would never see the pipe end
  // once the child exits.
  if (writeEnd) CloseHandle(writeEnd);
  if (!started) {
    if (readEnd) CloseHandle(readEnd);
    return -1;
  }
  if (output) {
    char buffer[4096];
    DWORD n;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
    CloseHandle(readEnd);
  }
  // After a timeout the child is terminated and code stays DWORD(-1), so the caller gets -1.
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 1);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

int Regsvr32(const std::wstring& args) { return RunProgram(L"regsvr32.exe " + args); }

void UnregisterFilterLibraries() {
  Regsvr32(L"/u /s \"" + DistFile(L"KestraRender.ax") + L"\"");
  Regsvr32(L"/u /s \"" + DistFile(L"KestraSource.ax") + L"\"");
}

// True only if CoCreateInstance succeeds and returns an object, which is released at once. The
// calling thread must already have COM initialised.
bool Creatable(REFCLSID clsid) {
  IUnknown* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
  if (object) object->Release();
  return SUCCEEDED(hr) && object;
}

Scratch::Scratch(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // A library loaded from an earlier scratch folder may keep its file busy:
  // every folder gets a name of its own.
  static std::atomic<int> serial{0};
  // GetTempPathW ends with a backslash, so names look like "<temp>\tavro-road-probe-<pid>-3".
  path_ = std::wstring(temp) + L"tavro-road-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++serial);
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

Scratch::~Scratch() { RemoveTree(path_); }

bool Scratch::CopyIn(const std::wstring& distName, const std::wstring& as) {
  const std::wstring target = File(as);
  const size_t slash = target.find_last_of(L'\\');
  // Only the immediate parent of the target is created, so `as` may name one sub-folder level. An
  // existing folder is not an error.
  CreateDirectoryW(target.substr(0, slash).c_str(), nullptr);
  // FALSE lets the copy overwrite an existing target.
  return CopyFileW(DistFile(distName).c_str(), target.c_str(), FALSE) != 0;
}

bool Scratch::WriteJunk(const std::wstring& as) {
  const std::wstring target = File(as);
  const size_t slash = target.find_last_of(L'\\');
  CreateDirectoryW(target.substr(0, slash).c_str(), nullptr);
  HANDLE f = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const char junk[] = "this is no library";
  DWORD written = 0;
  // sizeof counts the closing NUL, so 19 bytes are written and expected.
  WriteFile(f, junk, sizeof junk, &written, nullptr);
  CloseHandle(f);
  return written == sizeof junk;
}

bool WaitForClosedFile(const std::wstring& path, DWORD timeoutMs) {
  return WaitUntil(
      [&] {
        // Share mode 0 makes the open fail while any other handle to the file is open, and
        // OPEN_EXISTING makes it fail while the file is absent.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
      },
      timeoutMs);
}

// A process's handles in the system's handle table (class 64, the extended
// handle information), for systems whose GetProcessHandleCount answers 0,
// as Wine's does.
DWORD HandlesInSystemTable(DWORD processId) {
  // One row of the extended handle table. Only processId is read, but the layout fixes the row
  // size used for indexing.
  struct Entry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG access;
    USHORT creatorBackTraceIndex, objectTypeIndex;
    ULONG attributes, reserved;
  };
  struct Table {
    ULONG_PTR count, reserved;
    Entry entries[1];
  };
  using QueryFn = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<uint8_t> buffer(1 << 20);
  // The buffer starts at 1 MiB and doubles, so sizes from 1 to 32 MiB are tried. Any nonzero
  // status, such as a buffer too small, moves on to the next size, and 0 is returned after six
  // failures.
  for (int tries = 0; tries < 6; ++tries, buffer.resize(buffer.size() * 2)) {
    ULONG needed = 0;
    if (query(64, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0) continue;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    DWORD mine = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) {
      if (table->entries[i].processId == processId) ++mine;
    }
    return mine;
  }
  return 0;
}

ProcessCounts CountProcessResources(HANDLE process, DWORD processId) {
  ProcessCounts c;
  // A failed call or a count of 0 both fall back to the system table.
  if (!GetProcessHandleCount(process, &c.handles) || c.handles == 0) c.handles = HandlesInSystemTable(processId);
  c.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
  c.userObjects = GetGuiResources(process, GR_USEROBJECTS);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 t = {};
    t.dwSize = sizeof t;
    // The snapshot covers every thread in the system, so the owner id selects this process's
    // threads.
    for (BOOL ok = Thread32First(snapshot, &t); ok; ok = Thread32Next(snapshot, &t)) {
      if (t.th32OwnerProcessID == processId) ++c.threads;
    }
    CloseHandle(snapshot);
  }
  return c;
}

ProcessCounts CountProcessResources() { return CountProcessResources(GetCurrentProcess(), GetCurrentProcessId()); }

bool WaitForStillCounts(const std::function<ProcessCounts()>& read, ProcessCounts* counts, DWORD timeoutMs,
                        DWORD apartMs) {
  // Only threads and handles are compared, so changing GDI or USER counts do not stop the counts
  // from being taken as still.
  const auto same = [](const ProcessCounts& a, const ProcessCounts& b) {
    return a.threads == b.threads && a.handles == b.handles;
  };
  return WaitForStill(read, same, counts, timeoutMs, apartMs);
}

}  // namespace road
