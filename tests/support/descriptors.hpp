#pragma once
// Descriptors this process holds; tests that run the server in the process count its own.
#include <filesystem>

namespace testing_support {

inline std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace testing_support
