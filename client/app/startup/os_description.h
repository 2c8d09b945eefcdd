// The operating-system description written as the first line of the debug log.
#pragma once

#include <string>

struct OsVersion {
  bool ok = true;              // GetVersionExW succeeded
  unsigned major = 0, minor = 0;
  bool ntPlatform = true;      // VER_PLATFORM_WIN32_NT
  bool workstation = true;     // VER_NT_WORKSTATION
  unsigned processorArchitecture = 0;  // 9: x64
  bool serverR2 = false;       // GetSystemMetrics(SM_SERVERR2) != 0
};

// Text for a version that RtlGetNtVersionNumbers did not settle (it settles
// 10.0 and 6.3).
std::string DescribeOsVersion(const OsVersion& v);

// "Microsoft Windows 10", ... for this machine.
std::string GetOSDescription();
