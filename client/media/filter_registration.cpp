/*
 * Builds and runs regsvr32 commands. SystemFolder queries GetSystemDirectoryW twice, first for the
 * needed size and then for the text; the resulting executable path and quoted arguments feed
 * Regsvr32Registrar::Run, which starts the process elevated through ShellExecuteExW and, when
 * asked, waits for its end, reporting the outcome in a RegistrationRun.
 */
#include "client/media/filter_registration.h"

#include <shellapi.h>

#include <vector>

#include "client/link/logger.h"
#include "shared/module_path.h"

namespace {

std::wstring SystemFolder() {
  // With no buffer the call answers the size including the terminator; the second call answers the
  // length without it, so n below the size shows the text fit.
  UINT n = GetSystemDirectoryW(nullptr, 0);
  if (n == 0) return std::wstring();
  std::vector<wchar_t> buffer(n);
  n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  return n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

}  // namespace

std::wstring SystemRegsvr32Path() {
  const std::wstring folder = SystemFolder();
  return folder.empty() ? std::wstring() : folder + L"\\regsvr32.exe";
}

std::wstring Regsvr32Arguments(const std::wstring& library, bool unregister) {
  // Quoted so a path with spaces stays one argument.
  return L"\"" + library + (unregister ? L"\" /u /s" : L"\" /s");
}

std::wstring RunningProgramFolder() {
  const std::wstring path = ModuleFilePath();
  // Either separator ends the folder; a path without one gives an empty folder.
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (!kernel) return false;
  // Looked up at run time; without the function the answer is false.
  auto fn = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  return fn && fn(GetCurrentProcess(), &wow64) && wow64;
}

RegistrationRun Regsvr32Registrar::Run(const std::wstring& path, bool unregister, DWORD waitMs) {
  RegistrationRun run;
  const std::wstring exe = SystemRegsvr32Path();
  const std::wstring folder = SystemFolder();
  if (exe.empty()) return run;
  const std::wstring arguments = Regsvr32Arguments(path, unregister);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS keeps the process handle for the wait and the exit code.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = exe.c_str();
  info.lpParameters = arguments.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info)) {
    // A refused elevation prompt (ERROR_CANCELLED) lands here too.
    TAVRO_LOG("regsvr32 " << WideToAnsi(arguments.c_str()) << " not started - " << GetLastError());
    return run;
  }
  run.started = true;
  // Started but not finished when the system gives no process handle.
  if (!info.hProcess) return run;
  // A timeout leaves finished false and the process running; the handle is closed either way.
  if (waitMs > 0 && WaitForSingleObject(info.hProcess, waitMs) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(info.hProcess, &run.exitCode)) {
    run.finished = true;
  }
  CloseHandle(info.hProcess);
  TAVRO_LOG("regsvr32 " << WideToAnsi(arguments.c_str())
                       << (run.finished ? (run.exitCode == 0 ? " done" : " failed") : " started"));
  return run;
}
