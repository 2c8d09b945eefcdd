// Registration of the filter libraries (KestraRender.ax, KestraSource.ax and
// x64\KestraSource.ax in the program folder) with the system's regsvr32.exe,
// started elevated ("runas"), by its absolute path in the system folder and
// with the system folder as its working directory, so that no program of the
// same name in the current or program folder can stand in for it.
//
//   LibraryRegistrar      the seam: runs one registration or unregistration
//   Regsvr32Registrar     the real one
//   RunningProgramFolder  the running program's folder, however long
//   IsWow64               a 32-bit program on 64-bit Windows
#pragma once

#include <windows.h>

#include <string>

// "<system folder>\regsvr32.exe".
std::wstring SystemRegsvr32Path();
// "\"<library>\" /s", or "\"<library>\" /u /s" to unregister.
std::wstring Regsvr32Arguments(const std::wstring& library, bool unregister);
// The folder of the running program file, without a trailing backslash;
// empty when it cannot be had. No length limit.
std::wstring RunningProgramFolder();
// Whether this process is a 32-bit program running on 64-bit Windows; false
// when the system cannot tell.
bool IsWow64();

struct RegistrationRun {
  bool started = false;   // the process was started
  bool finished = false;  // it ended within the wait (never set without a wait)
  DWORD exitCode = 0;     // when finished: 0 = success
  bool Succeeded() const { return finished && exitCode == 0; }
};

class LibraryRegistrar {
public:
  virtual ~LibraryRegistrar() = default;
  // Registers (or unregisters) the library at `path`; waits at most `waitMs`
  // for the end (0: not at all).
  virtual RegistrationRun Run(const std::wstring& path, bool unregister, DWORD waitMs) = 0;
};

class Regsvr32Registrar : public LibraryRegistrar {
public:
  RegistrationRun Run(const std::wstring& path, bool unregister, DWORD waitMs) override;
};
