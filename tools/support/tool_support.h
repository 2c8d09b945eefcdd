// Small things the measuring tools share (header only): the performance
// counter in microseconds, one clock for every process of the machine; the
// folder of the running program; the path of a clip of tests/data.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline int64_t SharedClockUs() {
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<int64_t>(t.QuadPart / freq.QuadPart * 1000000 +
                              t.QuadPart % freq.QuadPart * 1000000 / freq.QuadPart);
}

inline std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/"));
}

// A new folder for a tool's files under the temporary folder:
// "<temp>\\<prefix>-<process id>".
inline std::string TempFolder(const char* prefix) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  std::string folder = (n > 0 && n < MAX_PATH ? std::string(temp, n) : std::string(".\\")) + prefix + "-" +
                       std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// tests/data/`name` under TAVRO_SOURCE_DIR (a Unix path is given its Wine
// drive), else under the current folder.
inline std::string TestDataPath(const char* name) {
  const char* root = getenv("TAVRO_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/data/" + name;
  if (path[0] == '/') path = "Z:" + path;
  return path;
}
