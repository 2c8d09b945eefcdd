// Starting another process from a test under Wine. Wine has been seen to
// refuse a start now and then on a busy machine (a program copied a moment
// ago, a peer started while many others start): CreateProcessPatiently tries
// again for a while, telling each refusal on the standard error stream.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace harness {

// CreateProcessW(exe, commandLine, ..., inherit, 0, ..., si, pi), tried again
// every 200 ms for up to `ms` while it fails for another reason than a
// missing file. On failure GetLastError() holds the last refusal's error.
inline bool CreateProcessPatiently(const wchar_t* exe, const std::wstring& commandLine, BOOL inherit,
                                   STARTUPINFOW* si, PROCESS_INFORMATION* pi, DWORD ms = 30000) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    if (CreateProcessW(exe, &line[0], nullptr, nullptr, inherit, 0, nullptr, nullptr, si, pi)) return true;
    const DWORD error = GetLastError();
    std::fprintf(stderr, "start of %ls failed with error %lu\n", exe ? exe : line.c_str(), error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || GetTickCount64() >= end) {
      SetLastError(error);
      return false;
    }
    Sleep(200);
  }
}

}  // namespace harness
