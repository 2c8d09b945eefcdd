/*
 * Decides which instance this process is by creating a named mutex, and when the instance is
 * taken, brings the other process's window forward. ChooseInstance claims the first free mutex
 * name. ActivateRunningInstance finds another process with the same executable file name through
 * FindProcessByExeName, then walks its windows with CMainWindowIterator, whose IsMatch narrows
 * CWindowIterator's EnumWindows list to that process's windows with a given style.
 */
#include "client/app/startup/instance.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <cwchar>

InstanceChoice ChooseInstance(int driverCameras, SECURITY_ATTRIBUTES* sa) {
  InstanceChoice c;
  // With zero or one driver camera the single unnumbered name is used; if that mutex already
  // exists, the instance is taken.
  if (driverCameras < 2) {
    HANDLE h = CreateMutexW(sa, FALSE, L"Global\\TavroMutex");
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      c.taken = true;
      return c;
    }
    c.mutex = h;
    c.mutexName = L"Global\\TavroMutex";
    return c;
  }
  // With n cameras, names _1 to _n are tried in order and the first that did not exist is taken;
  // with 3 cameras and _1 held, this start gets _2, index 1 of count 3. A name that cannot be
  // created is skipped, and if none can be claimed the instance is taken.
  for (int k = 1; k <= driverCameras; ++k) {
    wchar_t name[64];
    swprintf(name, 64, L"Global\\TavroMutex_%d", k);
    HANDLE h = CreateMutexW(sa, FALSE, name);
    if (!h) continue;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      continue;
    }
    c.mutex = h;
    c.mutexName = name;
    c.index = k - 1;
    c.count = driverCameras;
    return c;
  }
  c.taken = true;
  return c;
}

DWORD FindProcessByExeName(const wchar_t* exeName) {
  if (!exeName || !*exeName) return 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  DWORD self = GetCurrentProcessId(), found = 0;
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof(pe);
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == self) continue;
    // The whole file name, without case: "Tavro.exe" must not match
    // "NotTavro.exe".
    const wchar_t* file = PathFindFileNameW(pe.szExeFile);
    if (_wcsicmp(file, exeName) == 0) {
      found = pe.th32ProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

void ActivateRunningInstance(const std::wstring& programPath) {
  wchar_t file[MAX_PATH] = {};
  // Copies at most MAX_PATH - 1 characters into the zeroed array, so the copy stays terminated;
  // PathStripPathW then leaves only the file name.
  wcsncpy(file, programPath.c_str(), MAX_PATH - 1);
  PathStripPathW(file);
  DWORD pid = FindProcessByExeName(file);
  if (!pid) return;
  CMainWindowIterator it(pid, WS_CAPTION, 1024);
  for (HWND w = it.First(); w; w = it.Next()) {
    wchar_t title[260] = {};
    GetWindowTextW(w, title, 260);
    if (StrStrIW(title, L"Tavro")) {
      if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWDEFAULT);
      SetForegroundWindow(w);
      return;
    }
  }
}

// A capacity of 0 still allocates one slot, but with capacity_ 0 no window is ever stored.
CWindowIterator::CWindowIterator(DWORD capacity) : windows_(new HWND[capacity ? capacity : 1]), capacity_(capacity) {}
CWindowIterator::~CWindowIterator() { delete[] windows_; }

BOOL CALLBACK CWindowIterator::EnumProc(HWND hwnd, LPARAM lp) {
  return reinterpret_cast<CWindowIterator*>(lp)->OnWindow(hwnd);
}

BOOL CWindowIterator::OnWindow(HWND hwnd) {
  // Windows past capacity are dropped, but returning TRUE keeps the enumeration going.
  if (count_ < capacity_ && IsMatch(hwnd)) windows_[count_++] = hwnd;
  return TRUE;
}

BOOL CWindowIterator::IsMatch(HWND) { return TRUE; }

HWND CWindowIterator::First() {
  // Each First call clears the list and enumerates again from the start.
  count_ = 0;
  pos_ = 0;
  EnumWindows(EnumProc, reinterpret_cast<LPARAM>(this));
  return Next();
}

HWND CWindowIterator::Next() { return pos_ < count_ ? windows_[pos_++] : nullptr; }

BOOL CMainWindowIterator::IsMatch(HWND hwnd) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // The window needs at least one of the mask's style bits, WS_CAPTION by default, and must belong
  // to the wanted process.
  if ((style & styleMask_) == 0) return FALSE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid == pid_;
}
