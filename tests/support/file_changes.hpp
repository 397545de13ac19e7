#pragma once
// Changes made to a served file between two requests, each as a deployment or an editor
// makes it. Header-only, so unit tests use it without the test server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace testing_support {

enum class Change {
  kEditInPlace,   // `content` written over the start of the file, which keeps its length
  kRewrite,       // the file truncated and `content` written, in place
  kRewriteNewer,  // as kRewrite, with a modification time one second later
  kRename,        // a new file of `content` renamed over it
  kDelete,
  kMakeDirectory,  // deleted, and a directory made in its place
};

inline void WriteWhole(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets TempDir::WriteFile's default modification time (plus `later` seconds), as a copy that
// keeps times does: then only the other stamps tell a change.
inline void SetOldMtime(const std::filesystem::path& path, time_t later = 0) {
  const timespec times[2] = {{784111777 + later, 0}, {784111777 + later, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every change but kRewriteNewer keeps the old modification time.
inline void Apply(Change change, const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path next = path.string() + ".next";
  switch (change) {
    case Change::kEditInPlace: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, content.data(), content.size(), 0),
                static_cast<ssize_t>(content.size()));
      ::close(fd);
      SetOldMtime(path);
      return;
    }
    case Change::kRewrite:
    case Change::kRewriteNewer:
      WriteWhole(path, content);
      SetOldMtime(path, change == Change::kRewriteNewer ? 1 : 0);
      return;
    case Change::kRename:
      WriteWhole(next, content);
      SetOldMtime(next);
      std::filesystem::rename(next, path);
      return;
    case Change::kDelete:
      std::filesystem::remove(path);
      return;
    case Change::kMakeDirectory:
      std::filesystem::remove(path);
      std::filesystem::create_directory(path);
      return;
  }
}

}  // namespace testing_support
