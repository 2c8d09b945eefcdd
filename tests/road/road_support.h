// Helpers of the media road tests: the built filter libraries and their
// registration with regsvr32, scratch folders, waiting for a condition or
// for a file's writer to be done with it, and counts of a process's
// threads, handles and GDI objects, also once they hold still.
#pragma once

#include <windows.h>

#include "tests/harness/wait.h"

#include <functional>
#include <string>
#include <vector>

namespace road {

// A file of this build's 64-bit program folder (TAVRO_DIST_DIR, seen under Z:).
std::wstring DistFile(const std::wstring& name);
std::string Narrow(const std::wstring& text);

// Runs a command line and waits for it; its exit code, or -1.
int RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000, std::string* output = nullptr);
// "regsvr32.exe <args>", waited for.
int Regsvr32(const std::wstring& args);
// Unregisters KestraRender and KestraSource (wherever they were registered
// from: the classes' keys go).
void UnregisterFilterLibraries();
bool Creatable(REFCLSID clsid);

// A new empty folder under the temporary folder, removed with its files by
// the destructor.
class Scratch {
public:
  explicit Scratch(const std::wstring& name);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Copies a file of the program folder in (to `as`, may name a sub-folder).
  bool CopyIn(const std::wstring& distName, const std::wstring& as);
  // Writes bytes that are no library at all.
  bool WriteJunk(const std::wstring& as);

private:
  std::wstring path_;
};

// Polls `done` until it holds or timeoutMs passes.
using harness::WaitUntil;

// Waits until the file exists and whoever wrote it has closed it (an open
// that shares nothing succeeds).
bool WaitForClosedFile(const std::wstring& path, DWORD timeoutMs);

// GDI and USER objects read 0 where the system does not count them (Wine).
struct ProcessCounts {
  DWORD threads = 0;
  DWORD handles = 0;
  DWORD gdiObjects = 0;
  DWORD userObjects = 0;
};
// Of this process, or of another one (its handle and id).
ProcessCounts CountProcessResources();
ProcessCounts CountProcessResources(HANDLE process, DWORD processId);

// Reads with `read` until two reads `apartMs` apart are `same`: what is
// read holds still. The last read goes to *last; false when no two reads
// were the same within `timeoutMs`.
template <typename T, typename Read, typename Same>
bool WaitForStill(Read read, Same same, T* last, DWORD timeoutMs = 30000, DWORD apartMs = 500) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  T before = read();
  for (;;) {
    Sleep(apartMs);
    *last = read();
    if (same(before, *last)) return true;
    if (GetTickCount64() >= end) return false;
    before = *last;
  }
}

// Counts read with `read` once two reads agree on threads and handles: the
// process has finished its last piece of work (threads that end it, pools
// that shrink after it).
bool WaitForStillCounts(const std::function<ProcessCounts()>& read, ProcessCounts* counts, DWORD timeoutMs = 30000,
                        DWORD apartMs = 500);

}  // namespace road
