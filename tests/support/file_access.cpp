/*
 * Clears two capabilities from the effective set with raw capget and capset calls, then keeps the
 * outcome in a static flag that is false until the environment's SetUp has run.
 */
#include "support/file_access.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

bool ObeyFilePermissions() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  // Both capability numbers are below 32, so their bits are in the first of the two words;
  // everything else goes back as it was read.
  data[0].effective &= ~kOverrides;
  return ::syscall(SYS_capset, &header, data) == 0;
}

namespace {

class FilePermissionsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { obeyed = ObeyFilePermissions(); }
  static inline bool obeyed = false;
};
[[maybe_unused]] const auto* const kFilePermissions =
    ::testing::AddGlobalTestEnvironment(new FilePermissionsEnvironment);

}  // namespace

bool FilePermissionsObeyed() { return FilePermissionsEnvironment::obeyed; }

}  // namespace testing_support
