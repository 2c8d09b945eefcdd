/*
 * Decides whether a camera running inside some host program may start the client, works out the
 * client's path from the library's folder, and starts it. ClientLaunchAllowed is a pure decision
 * over a system major version, a host path and an elevation type, the same kinds of value that
 * QueryWindowsMajorVersion, HostProgramPath and QueryProcessElevationType read from the running
 * process. ClientPathFromLibraryFolder turns a folder like the one ThisModuleFolder returns into
 * the executable path, and StartClientProgram checks that the path names an existing file before
 * starting it.
 */
#include "filters/source/client_launch.h"

#include "shared/module_path.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace {

// Lower-cases each wide character, so the host-name match below ignores case.
std::wstring Lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

// Everything before the last backslash or slash, e.g. "C:\P\x64\k.dll" gives "C:\P\x64"; a path
// with no separator gives an empty string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

bool ClientLaunchAllowed(bool versionKnown, unsigned majorVersion, const std::wstring& hostPath,
                         bool elevationKnown, int elevationType) {
  // An unknown version, or a major version below 6, allows the launch with no further checks.
  if (!versionKnown || majorVersion < 6) return true;
  const std::wstring host = Lower(hostPath);
  // A plain substring match on the whole lower-cased path, so a folder name containing one of
  // these words also counts as a browser.
  const bool browser = host.find(L"iexplore") != std::wstring::npos || host.find(L"chrome") != std::wstring::npos ||
                       host.find(L"firefox") != std::wstring::npos;
  if (!browser) return true;
  // Inside a browser an unreadable elevation type refuses the launch, just as a limited token
  // does.
  return elevationKnown && elevationType != 3 /* TokenElevationTypeLimited */;
}

std::wstring ClientPathFromLibraryFolder(const std::wstring& libraryFolder, bool library64) {
  std::wstring folder = libraryFolder;
  // For example "C:\P\x64" becomes "C:\P"; a 32-bit library folder is used as it is.
  if (library64) folder = FolderOf(folder);  // program folder\x64 -> program folder
  if (folder.empty()) return std::wstring();
  return folder + L"\\Tavro.exe";
}

std::wstring ThisModuleFolder() {
  HMODULE module = nullptr;
  // FROM_ADDRESS with this function's own address finds the module that holds this code, and
  // UNCHANGED_REFCOUNT means no FreeLibrary is owed afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModuleFolder), &module)) {
    return std::wstring();
  }
  const std::wstring path = ModuleFilePath(module);
  return path.empty() ? std::wstring() : FolderOf(path);
}

std::wstring HostProgramPath() { return ModuleFilePath(); }

bool QueryWindowsMajorVersion(unsigned* major) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return false;
  auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!fn) return false;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // A nonzero status is a failure, which leaves the version unknown and *major untouched.
  if (fn(&info) != 0) return false;
  *major = info.dwMajorVersion;
  return true;
}

bool QueryProcessElevationType(int* type) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION_TYPE t{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevationType, &t, sizeof(t), &size) != FALSE;
  // The token handle is closed on both outcomes before the result is used.
  CloseHandle(token);
  if (ok) *type = static_cast<int>(t);
  return ok;
}

bool StartClientProgram(const std::wstring& exePath) {
  if (exePath.empty()) return false;
  // Normalise "x64\..\Tavro.exe" into a plain full path.
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(exePath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small, so
  // both cases are refused.
  if (n == 0 || n >= full.size()) return false;
  const std::wstring path(full.data(), n);
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;

  // The application is named explicitly; the command line only carries the
  // quoted program name (argv[0]) and the switch.
  std::wstring cmd = L"\"" + path + L"\" /silent";
  // CreateProcessW may write into its command-line argument, so it gets a writable, terminated
  // copy.
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(L'\0');
  const std::wstring folder = FolderOf(path);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return false;
  }
  // Both handles are closed at once; the started process is never waited on.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}
