#pragma once
// Where a test may skip for want of something on the machine, and where that is a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testing_support {

// True under CI, and in the private network namespace run-isolated.sh provides: there the
// machine is provisioned for every test, so one that cannot run points at a fault.
inline bool MustRun() {
  const char* ci = std::getenv("CI");
  return std::getenv("BACKEND_TEST_PRIVATE_NETWORK") != nullptr ||
         (ci != nullptr && *ci != '\0' && std::string_view(ci) != "false");
}

}  // namespace testing_support

// Skips the test with `reason` where that is allowed, fails it where it must run.
#define SKIP_OR_FAIL(reason)                                            \
  do {                                                                  \
    if (testing_support::MustRun()) FAIL() << "cannot run: " << reason; \
    GTEST_SKIP() << reason;                                             \
  } while (false)
