// One Tavro process is one instance. This module chooses the instance and
// holds its named mutex ("Global\TavroMutex", or "Global\TavroMutex_<k>"
// with several driver cameras), and brings a running instance's main window
// forward when a second start finds the instance taken.
#pragma once

#include <windows.h>

#include <string>

struct InstanceChoice {
  bool taken = false;       // every name exists: another instance runs
  HANDLE mutex = nullptr;   // the mutex this start holds (may be null: creation failed)
  int index = 0;            // instance index
  int count = 1;            // instance count
  std::wstring mutexName;   // name of the mutex held
};

// Creates (not owns) the instance mutex for `driverCameras` counted driver
// cameras and returns which instance this start is.
InstanceChoice ChooseInstance(int driverCameras, SECURITY_ATTRIBUTES* sa);

// Process id of the first process other than this one whose executable file
// name equals `exeName` (case-insensitive); 0 when none.
DWORD FindProcessByExeName(const wchar_t* exeName);

// Shows and brings to the foreground the first captioned top-level window of
// the running instance whose title contains "Tavro". `programPath` is this
// program's full path.
void ActivateRunningInstance(const std::wstring& programPath);

// Top-level windows in EnumWindows order, filtered; fixed capacity.
class CWindowIterator {
public:
  explicit CWindowIterator(DWORD capacity = 1024);
  virtual ~CWindowIterator();
  CWindowIterator(const CWindowIterator&) = delete;
  CWindowIterator& operator=(const CWindowIterator&) = delete;

  HWND First();  // enumerates, returns the first window or null
  HWND Next();
  DWORD Count() const { return count_; }

protected:
  virtual BOOL OnWindow(HWND hwnd);
  virtual BOOL IsMatch(HWND hwnd);

private:
  static BOOL CALLBACK EnumProc(HWND hwnd, LPARAM lp);
  HWND* windows_;
  DWORD capacity_;
  DWORD count_ = 0;
  DWORD pos_ = 0;
};

class CMainWindowIterator : public CWindowIterator {
public:
  CMainWindowIterator(DWORD pid, DWORD styleMask = WS_CAPTION, DWORD capacity = 1024)
      : CWindowIterator(capacity), pid_(pid), styleMask_(styleMask) {}

protected:
  BOOL IsMatch(HWND hwnd) override;

private:
  DWORD pid_;
  DWORD styleMask_;
};
