// Listing pages shared while a response holds them, found again only for the same state of
// the same directory.
#include "http/files/answer/shared_listings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace http {
namespace {

struct stat Directory(ino_t inode, long modified_ns, long changed_ns) {
  struct stat info {};
  info.st_dev = 1;
  info.st_ino = inode;
  info.st_mode = S_IFDIR | 0755;
  info.st_mtim = {100, modified_ns};
  info.st_ctim = {100, changed_ns};
  return info;
}

// Each test runs on its own thread: pages are shared per thread (per event loop).
template <typename Test>
void OnFreshThread(Test test) {
  std::thread(test).join();
}

TEST(SharedListingsTest, ThePageIsFoundForTheSameStateOnly) {
  OnFreshThread([] {
    const struct stat directory = Directory(7, 1, 2);
    const auto page = std::make_shared<const std::string>("<ul></ul>");
    SharedListings::Keep(directory, page);
    EXPECT_EQ(SharedListings::Find(directory), page);
    // An entry added (both times move), a rename that moves the change time alone, another
    // directory with the same times.
    EXPECT_EQ(SharedListings::Find(Directory(7, 3, 4)), nullptr);
    EXPECT_EQ(SharedListings::Find(Directory(7, 1, 3)), nullptr);
    EXPECT_EQ(SharedListings::Find(Directory(8, 1, 2)), nullptr);
  });
}

TEST(SharedListingsTest, NothingIsKeptOnceNoResponseHoldsThePage) {
  OnFreshThread([] {
    const struct stat directory = Directory(7, 1, 2);
    auto page = std::make_shared<const std::string>("<ul></ul>");
    SharedListings::Keep(directory, page);
    std::weak_ptr<const std::string> watch = page;
    page.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(SharedListings::Find(directory), nullptr);
  });
}

TEST(SharedListingsTest, EachLoopHasItsOwnPages) {
  const struct stat directory = Directory(7, 1, 2);
  const auto page = std::make_shared<const std::string>("<ul></ul>");
  OnFreshThread([&] { SharedListings::Keep(directory, page); });
  OnFreshThread([&] { EXPECT_EQ(SharedListings::Find(directory), nullptr); });
}

}  // namespace
}  // namespace http
