// The real Tavro.exe of this build (64-bit program folder) as a test runs
// it in another process: starting it, finding its windows, reading its debug
// log and ending it.
#pragma once

#include <windows.h>

#include <string>

namespace program {

// TAVRO_DIST_DIR's Tavro.exe, as a Wine path.
std::wstring TavroExe();

// A started process, ended (if still running) and closed by the destructor.
struct Proc {
  PROCESS_INFORMATION pi = {};
  bool ok = false;
  // The exit code, or STILL_ACTIVE when it did not end within `ms`.
  DWORD Wait(DWORD ms);
  ~Proc();
};

// Starts `exe` with `args`; false when it could not be started.
bool Start(Proc& p, const std::wstring& exe, const std::wstring& args);

// The main window of a running Tavro.exe (of process `pid` when not 0),
// waited for up to `ms`.
HWND WaitForMainWindow(DWORD ms, DWORD pid = 0);

// The debug log's path ("d:\tavro.log" when drive D: exists, else C:).
const wchar_t* LogPath();
std::string ReadFileText(const wchar_t* path);

// Whether the process has the UI-thread dispatcher's message-only window.
bool HasDispatcherWindow(DWORD pid);

// A visible top-level window of process `pid` for which `match` is true
// (a menu, a dialog), waited for up to `ms`; null when none showed.
HWND WaitForWindowOf(DWORD pid, bool (*match)(HWND window), DWORD ms);
// The child window with control id `id` anywhere below `parent`; null when none.
HWND FindDescendant(HWND parent, int id);
// The child window of that window class anywhere below `parent`; null when none.
HWND FindDescendant(HWND parent, const wchar_t* windowClass);

}  // namespace program
