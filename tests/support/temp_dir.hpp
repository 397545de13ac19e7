#pragma once
// A fresh directory for a test's files, removed with everything in it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "http/files/version/version_memo.hpp"

namespace testing_support {

// A fresh directory below the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (creating parent directories) and sets its modification
  // time to `mtime` (seconds since the epoch; the default is expected_answers.hpp's
  // kDefaultLastModified). The file is then MarkRested.
  void WriteFile(const std::string& relative, std::string_view content,
                 std::int64_t mtime = 784111777) const;

 private:
  std::filesystem::path path_;
};

// The version memo of every test server and open-file cache in this test process, so that
// MarkRested reaches them all.
http::VersionMemo& TestVersions();

// Tells TestVersions it first saw the file at `path`, as it is now, kSettleTime ago: a server
// in this process takes that version as rested (version_memo.hpp), as it would a file
// deployed a while before it is asked for, rather than as one still being written. Nothing
// happens when `path` does not exist.
void MarkRested(const std::filesystem::path& path);

}  // namespace testing_support
