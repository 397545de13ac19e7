#pragma once
// Runs a test body on a thread of its own, so that it starts with none of the per-thread
// state (spare buffers, spare objects) that earlier tests left on the main thread.
#include <thread>

namespace testing_support {

template <typename Test>
void OnFreshThread(Test test) {
  std::thread(test).join();
}

}  // namespace testing_support
