// tavro_exit: ends a running Tavro.exe the way its tray menu's confirmed
// exit does (WM_CLOSE with wParam 1 to the main window; closing the window
// otherwise only hides it to the tray) and waits for the program to end.
//
//   tavro_exit [--timeout MS]
//
// Exit codes: 0 the program ended (its own exit code is printed), 1 bad
// usage, 2 no running Tavro.exe, 3 it did not end in time.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  DWORD timeoutMs = 30000;
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--timeout") == 0 && i + 1 < argc) {
      timeoutMs = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
    } else {
      std::fwprintf(stderr, L"usage: tavro_exit [--timeout MS]\n");
      return 1;
    }
  }
  HWND frame = FindWindowW(L"TavroMainFrame", nullptr);
  if (!frame) {
    std::fwprintf(stderr, L"no running Tavro.exe\n");
    return 2;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(frame, &pid);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  PostMessageW(frame, WM_CLOSE, 1, 0);
  if (!process) return 0;
  const DWORD waited = WaitForSingleObject(process, timeoutMs);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    std::fwprintf(stderr, L"Tavro.exe did not end within %lu ms\n", timeoutMs);
    return 3;
  }
  std::wprintf(L"Tavro.exe ended with %lu\n", code);
  return 0;
}
