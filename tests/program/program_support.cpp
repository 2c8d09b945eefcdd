/*
 * Starts a program in another process through the harness, waits for it, ends it on destruction,
 * and finds its windows by polling: the main frame by class, top-level windows by a caller's
 * predicate, descendants by control id or class, and a message-only window by class. Start fills a
 * Proc's process information and `ok` flag, which Wait and the destructor rely on. The program's
 * path comes from an environment variable mapped onto Wine's Z: drive.
 */
#include "tests/program/program_support.h"

#include <cstdio>

#include "tests/harness/process_start.h"

namespace program {

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  // An unset variable returns 0 and gives an empty string.
  return n ? std::wstring(buf, n) : std::wstring();
}

// Linux path from the test environment to a Wine path.
std::wstring WinePath(const std::wstring& unixPath) {
  // For example, "/opt/dist" becomes "Z:\opt\dist".
  std::wstring p = L"Z:" + unixPath;
  for (auto& ch : p)
    if (ch == L'/') ch = L'\\';
  return p;
}

}  // namespace

std::wstring TavroExe() { return WinePath(Env(L"TAVRO_DIST_DIR")) + L"\\Tavro.exe"; }

DWORD Proc::Wait(DWORD ms) {
  // A timeout and a failed wait both report STILL_ACTIVE, so that value means "not ended within
  // `ms`".
  if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return code;
}

Proc::~Proc() {
  if (ok) {
    // Only a process still running at a zero-timeout check is terminated, with exit code 99. It
    // then gets up to 10 s to end before its handles are closed.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 10000);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

bool Start(Proc& p, const std::wstring& exe, const std::wstring& args) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  // The command line repeats `exe`, quoted, as argument zero, and `args` follow after a space.
  p.ok = harness::CreateProcessPatiently(exe.c_str(), L"\"" + exe + L"\" " + args, FALSE, &si, &p.pi);
  return p.ok;
}

HWND WaitForMainWindow(DWORD ms, DWORD pid) {
  // Polls every 50 ms, so 1000 ms gives up to 20 rounds. An `ms` of 0 searches not at all and
  // returns null.
  for (DWORD waited = 0; waited < ms; waited += 50) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"TavroMainFrame", nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      // A `pid` of 0 accepts the first main frame of any process.
      if (pid == 0 || owner == pid) return w;
    }
    Sleep(50);
  }
  return nullptr;
}

const wchar_t* LogPath() {
  DWORD attrs = GetFileAttributesW(L"d:\\");
  return (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) ? L"d:\\tavro.log"
                                                                                   : L"c:\\tavro.log";
}

std::string ReadFileText(const wchar_t* path) {
  std::string out;
  if (FILE* f = _wfopen(path, L"rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

bool HasDispatcherWindow(DWORD pid) {
  HWND w = nullptr;
  // HWND_MESSAGE limits the search to message-only windows.
  while ((w = FindWindowExW(HWND_MESSAGE, w, L"B57F1A1D-B1BC-42C0-B775-C7A5930FD667", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return true;
  }
  return false;
}

HWND WaitForWindowOf(DWORD pid, bool (*match)(HWND window), DWORD ms) {
  struct Search {
    DWORD pid;
    bool (*match)(HWND);
    HWND found;
  } search{pid, match, nullptr};
  // Uses `<=`, so an `ms` of 0 still enumerates once, and 30000 gives 301 rounds.
  for (DWORD waited = 0; waited <= ms; waited += 100) {
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          // Returning TRUE goes on to the next window. FALSE stops the enumeration at the first
          // visible match.
          if (owner != s->pid || !IsWindowVisible(w) || !s->match(w)) return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    Sleep(100);
  }
  return nullptr;
}

namespace {

HWND FindDescendantWhere(HWND parent, bool (*match)(HWND, const void*), const void* what) {
  struct Search {
    bool (*match)(HWND, const void*);
    const void* what;
    HWND found;
  } search{match, what, nullptr};
  // EnumChildWindows visits every descendant, not only direct children. The first match wins.
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (!s->match(w, s->what)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

HWND FindDescendant(HWND parent, int id) {
  return FindDescendantWhere(
      parent, [](HWND w, const void* id) { return GetDlgCtrlID(w) == *static_cast<const int*>(id); }, &id);
}

HWND FindDescendant(HWND parent, const wchar_t* windowClass) {
  return FindDescendantWhere(
      parent,
      [](HWND w, const void* cls) {
        wchar_t name[64] = L"";
        // A class name longer than 63 characters is cut short and so never equals a longer
        // `windowClass`.
        GetClassNameW(w, name, 64);
        return wcscmp(name, static_cast<const wchar_t*>(cls)) == 0;
      },
      windowClass);
}

}  // namespace program
