// Helpers of the appcore tests: a scratch registry key, a scratch folder and
// Linux paths from the test environment turned into Wine paths.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

// "/a/b" (a Linux path) as Wine reaches it: "Z:\a\b".
inline std::wstring WinePathFromEnv(const char* var) {
  const char* v = std::getenv(var);
  if (v == nullptr || *v == 0) return std::wstring();
  std::wstring out = L"Z:";
  for (const char* p = v; *p; ++p) out.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
  return out;
}

inline std::wstring UniqueName(const wchar_t* prefix) {
  static LONG counter = 0;
  return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(InterlockedIncrement(&counter));
}

// A key below HKCU\Software\TavroTests that does not exist yet and is
// deleted with everything below it when the object goes.
class ScratchKey {
public:
  ScratchKey() : path_(L"Software\\TavroTests\\" + UniqueName(L"k")) { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  ~ScratchKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::wstring& path() const { return path_; }
  bool Exists() const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  // Stores raw bytes with any type (creating the key).
  bool SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) const {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return false;
    LONG r = RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
  }
  // Reads a value's type and raw bytes; false when it is absent.
  bool GetRaw(const wchar_t* name, DWORD& type, std::vector<BYTE>& data) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG r = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
      data.assign(size, 0);
      r = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
  }
  int ValueCount() const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
    DWORD count = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    return static_cast<int>(count);
  }

private:
  std::wstring path_;
};

// An empty folder in the temporary folder, deleted (one level deep) at the end.
class ScratchFolder {
public:
  ScratchFolder() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    path_ = std::wstring(tmp) + UniqueName(L"tavro-test-");
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = path_ + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(full.c_str());
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }
  // Writes a file below the folder and returns its full path.
  std::wstring WriteFile(const wchar_t* name, const std::string& bytes) const {
    std::wstring full = path_ + L"\\" + name;
    HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(h);
    }
    return full;
  }

private:
  std::wstring path_;
};
