#pragma once
// Opens a file from an open-file cache as a request does: an entry that comes back untagged
// waits for its version's tag from the cache's memo of versions, and the file is opened again.
// Header-only, for unit tests of the files layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "http/files/open/open_file_cache.hpp"
#include "http/files/version/version_memo.hpp"

namespace testing_support {

inline int OpenTagged(http::OpenFileCache& cache, const std::string& name, std::size_t root_length,
                      struct stat& info, std::shared_ptr<const http::OpenFile>& file,
                      std::chrono::system_clock::time_point received = {}) {
  for (int round = 0; round < 4; ++round) {
    const int error = cache.Open(name, root_length, info, file, received);
    if (error != 0 || file == nullptr || !http::OpenFileCache::Untagged(*file)) return error;
    auto called = std::make_shared<std::promise<void>>();
    std::future<void> done = called->get_future();
    cache.versions().WhenTagged(file->fd.get(), file->version, !file->provisional,
                                http::VersionMemo::Clock::now(), [called] { called->set_value(); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no tag made for " << name;
      return -1;
    }
  }
  ADD_FAILURE() << name << " stays untagged";
  return -1;
}

}  // namespace testing_support
