// Starting the client "Tavro.exe" from a camera that opens while the client
// is not running.
//
// The client lies in the program folder: next to the 32-bit library, one
// folder up from the 64-bit one ("x64\"). It is started by its full path
// with CreateProcessW, the application name given explicitly and "/silent"
// as its only argument, so nothing in the path is ever searched for or
// parsed as a command.
//
// Inside a browser (iexplore, chrome, firefox) on Windows 6 and later the
// client is started only when the browser's token is not a limited one.
#pragma once

#include <string>

// Whether a camera started inside `hostPath` may start the client.
// elevationType: the TOKEN_ELEVATION_TYPE of the host process (3 = limited).
bool ClientLaunchAllowed(bool versionKnown, unsigned majorVersion, const std::wstring& hostPath,
                         bool elevationKnown, int elevationType);

// The client's path for a library in `libraryFolder` (no trailing
// backslash), for the 64-bit or the 32-bit build.
std::wstring ClientPathFromLibraryFolder(const std::wstring& libraryFolder, bool library64);

// Folder of the module (DLL or program) holding this code.
std::wstring ThisModuleFolder();
// Full path of the host program, however long.
std::wstring HostProgramPath();

// The running system's major version (RtlGetVersion); false when unknown.
bool QueryWindowsMajorVersion(unsigned* major);
// This process's token elevation type; false when it cannot be read.
bool QueryProcessElevationType(int* type);

// Starts `exePath` "/silent" in its own folder, shown normally. False when
// the file does not exist or cannot be started.
bool StartClientProgram(const std::wstring& exePath);
