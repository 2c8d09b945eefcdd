// The operating-system line of the debug log.
#include <gtest/gtest.h>

#include "client/app/startup/os_description.h"

namespace {

// Each case pairs a version probe with the exact line expected.
struct Case {
  OsVersion v;
  const char* text;
};

// The defaults give an NT workstation with processorArchitecture 0 that is not R2. ok keeps
// OsVersion's default.
OsVersion V(unsigned major, unsigned minor, bool workstation = true, bool nt = true, unsigned arch = 0,
            bool r2 = false) {
  OsVersion v;
  v.major = major;
  v.minor = minor;
  v.workstation = workstation;
  v.ntPlatform = nt;
  v.processorArchitecture = arch;
  v.serverR2 = r2;
  return v;
}

// 4.0 splits on ntPlatform, 5.2 on architecture, workstation and the R2 flag, and 6.x on
// workstation. 11.0 gives the "Unknown version" text, while 6.4 and 5.3 give an empty string.
TEST(OsDescription, VersionTable) {
  OsVersion failed;
  failed.ok = false;
  const Case cases[] = {
      {failed, "Microsoft Windows - version?"},
      {V(4, 0, true, true), "Microsoft Windows NT 4.0"},
      {V(4, 0, true, false), "Microsoft Windows 95"},
      {V(4, 10), "Microsoft Windows 98"},
      {V(4, 90), "Microsoft Windows Me"},
      {V(5, 0), "Microsoft Windows 2000"},
      {V(5, 1), "Microsoft Windows XP"},
      {V(5, 2, true, true, 9), "Microsoft Windows XP Professional x64 Edition"},
      {V(5, 2, false, true, 9, false), "Microsoft Windows Server 2003"},
      {V(5, 2, true, true, 0, true), "Microsoft Windows Server 2003 R2"},
      {V(6, 0, true), "Microsoft Windows Vista"},
      {V(6, 0, false), "Microsoft Windows Server 2008"},
      {V(6, 1, true), "Microsoft Windows 7"},
      {V(6, 1, false), "Microsoft Windows Server 2008 R2"},
      {V(6, 2, true), "Microsoft Windows 8"},
      {V(6, 2, false), "Microsoft Windows Server 2012"},
      {V(11, 0), "Microsoft Windows - Unknown version"},
      {V(6, 4), ""},
      {V(5, 3), ""},
  };
  for (const Case& c : cases) {
    // A failure names the case by its major.minor version.
    EXPECT_EQ(DescribeOsVersion(c.v), c.text) << c.v.major << "." << c.v.minor;
  }
}

// GetOSDescription reads the running system, so this result depends on the host.
TEST(OsDescription, ThisMachineIsWindows10) {
  // Wine reports Windows 10, which the NT version numbers settle.
  EXPECT_EQ(GetOSDescription(), "Microsoft Windows 10");
}

}  // namespace
