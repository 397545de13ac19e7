#pragma once
// Where a test may skip for want of something on the machine, and where that is a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testing_support {

// True under CI (CI set to anything but "", "false" or "0") and in the private network
// namespace run-isolated.sh provides: there the machine is provisioned for every test, so one
// that cannot run points at a fault. browser/run.sh and e2e/support/must_run.py apply the same
// rule.
inline bool MustRun() {
  const char* ci = std::getenv("CI");
  const std::string_view value = ci == nullptr ? "" : ci;
  return std::getenv("BACKEND_TEST_PRIVATE_NETWORK") != nullptr ||
         (!value.empty() && value != "false" && value != "0");
}

}  // namespace testing_support

// Skips the test with `reason` where that is allowed, fails it where it must run.
#define SKIP_OR_FAIL(reason)                                            \
  do {                                                                  \
    if (testing_support::MustRun()) FAIL() << "cannot run: " << reason; \
    GTEST_SKIP() << reason;                                             \
  } while (false)
