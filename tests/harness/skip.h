// The skip policy of the scripts' checks (tests/harness/skip.sh) for
// GoogleTest cases. SKIP_CHECK(reason) ends the case as skipped -- unless
// the environment variable CI is set: there scripts/setup.sh has installed
// everything a case needs, so a case that cannot run is a fault and fails.
//
//   if (!module) SKIP_CHECK("this system loads no library from a path that long");
//
// Like GTEST_SKIP, it returns from the function it is used in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace harness {

// True when every check must run (CI is set and not empty, as skip.sh reads it).
inline bool EveryCheckMustRun() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

// Marks the running case skipped, or failed at FILE:LINE when every check
// must run. SKIP_CHECK returns from the case after it.
inline void SkipOrFail(const std::string& reason, const char* file, int line) {
  if (EveryCheckMustRun()) {
    ADD_FAILURE_AT(file, line) << "CI is set, so every check must run (see scripts/setup.sh); here: " << reason;
    return;
  }
  GTEST_SKIP() << reason;
}

}  // namespace harness

#define SKIP_CHECK(reason) return ::harness::SkipOrFail((reason), __FILE__, __LINE__)
