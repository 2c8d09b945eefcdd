/*
 * Builds the operating-system name for the debug log. GetOSDescription first asks ntdll's
 * RtlGetNtVersionNumbers and settles Windows 10 and 8.1 from its numbers. Otherwise it fills an
 * OsVersion from GetVersionExW, GetSystemInfo and GetSystemMetrics, and DescribeOsVersion maps
 * that to a name.
 */
#include "client/app/startup/os_description.h"

#include <windows.h>

std::string DescribeOsVersion(const OsVersion& v) {
  // A failed GetVersionExW gives a fixed placeholder rather than a name built from zeroed fields.
  if (!v.ok) return "Microsoft Windows - version?";
  switch (v.major) {
    case 4:
      // Version 4.0 is shared, and the NT platform flag tells NT 4.0 from 95.
      if (v.minor == 0) return v.ntPlatform ? "Microsoft Windows NT 4.0" : "Microsoft Windows 95";
      if (v.minor == 10) return "Microsoft Windows 98";
      if (v.minor == 90) return "Microsoft Windows Me";
      // An unlisted minor under a known major gives an empty string; only an unknown major gives
      // the "Unknown version" text.
      return std::string();
    case 5:
      if (v.minor == 0) return "Microsoft Windows 2000";
      if (v.minor == 1) return "Microsoft Windows XP";
      if (v.minor == 2) {
        // Version 5.2 on a workstation with architecture 9 (x64) is XP x64; otherwise the server
        // R2 metric picks one of the two Server 2003 names.
        if (v.workstation && v.processorArchitecture == 9) return "Microsoft Windows XP Professional x64 Edition";
        return v.serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003";
      }
      return std::string();
    case 6:
      // Client and server share the 6.x numbers, so the product type picks the name.
      if (v.minor == 0) return v.workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
      if (v.minor == 1) return v.workstation ? "Microsoft Windows 7" : "Microsoft Windows Server 2008 R2";
      if (v.minor == 2) return v.workstation ? "Microsoft Windows 8" : "Microsoft Windows Server 2012";
      return std::string();
    default:
      return "Microsoft Windows - Unknown version";
  }
}

std::string GetOSDescription() {
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  // The export is looked up at run time; when ntdll or the function is not found, the
  // GetVersionExW path decides.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetNtVersionNumbersFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    if (fn) {
      DWORD major = 0, minor = 0, build = 0;
      fn(&major, &minor, &build);
      if (major == 10 && minor == 0) return "Microsoft Windows 10";
      if (major == 6 && minor == 3) return "Microsoft Windows 8.1";
    }
  }
  SYSTEM_INFO si = {};
  GetSystemInfo(&si);
  OSVERSIONINFOEXW vi = {};
  vi.dwOSVersionInfoSize = sizeof(vi);
  OsVersion v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Its result only sets ok; the fields below are copied either way and stay zero when the call
  // fails.
  v.ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&vi)) != FALSE;
#pragma GCC diagnostic pop
  v.major = vi.dwMajorVersion;
  v.minor = vi.dwMinorVersion;
  v.ntPlatform = vi.dwPlatformId == VER_PLATFORM_WIN32_NT;
  v.workstation = vi.wProductType == VER_NT_WORKSTATION;
  v.processorArchitecture = si.wProcessorArchitecture;
  v.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  return DescribeOsVersion(v);
}
