/*
 * Makes a uniquely named directory, writes files of a chosen age into it and deletes the tree at
 * the end. WriteFile also reports each file to one process-wide version memo, with a first
 * sighting set back by the settle time. That report comes last, because the memo is given the
 * stamps that stat returns at that moment.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <random>

#include "http/files/file_bounds.hpp"
#include "http/files/version/file_version.hpp"
#include "http/files/version/version_memo.hpp"

namespace testing_support {

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("backend-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the directory's own permissions, and without them its entries could
  // not be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::WriteFile(const std::string& relative, std::string_view content,
                        std::int64_t mtime) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes with this statement; a flush after utime would move the
  // modification time again.
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ::utime(file.c_str(), &times);
  MarkRested(file);
}

http::VersionMemo& TestVersions() {
  // Never destroyed: servers of tests may still ask while the process exits.
  static auto* versions = new http::VersionMemo(http::kRememberedVersions, http::kHashingThreads);
  return *versions;
}

void MarkRested(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  const auto now = http::VersionMemo::Clock::now();
  TestVersions().FirstSeen(http::FileVersion::Of(info), now - http::kSettleTime);
}

}  // namespace testing_support
