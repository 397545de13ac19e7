/*
 * Lets requests on one thread reuse a directory's listing page while somebody still holds it. Keep
 * records the page under the directory's stat, and Find hands it back when a later stat matches in
 * device, inode and both times.
 */
#include "http/files/shared_listings.hpp"

#include <algorithm>
#include <vector>

namespace http {
namespace {

struct SharedPage {
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec changed;
  // Weak, so the list does not keep a page alive: it goes with its last holder.
  std::weak_ptr<const std::string> page;
};

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Describes(const SharedPage& entry, const struct stat& directory) {
  return entry.device == directory.st_dev && entry.inode == directory.st_ino &&
         Same(entry.modified, directory.st_mtim) && Same(entry.changed, directory.st_ctim);
}

// Per event loop: pages are shared only among the loop's own connections, without a lock.
std::vector<SharedPage>& Pages() {
  thread_local std::vector<SharedPage> pages;
  return pages;
}

}  // namespace

std::shared_ptr<const std::string> SharedListings::Find(const struct stat& directory) {
  auto& pages = Pages();
  // Expired entries are swept at each lookup, which keeps the list from growing with pages nobody
  // holds.
  std::erase_if(pages, [](const SharedPage& entry) { return entry.page.expired(); });
  for (const SharedPage& entry : pages) {
    if (Describes(entry, directory)) return entry.page.lock();
  }
  return nullptr;
}

void SharedListings::Keep(const struct stat& directory,
                          const std::shared_ptr<const std::string>& page) {
  Pages().push_back(
      {directory.st_dev, directory.st_ino, directory.st_mtim, directory.st_ctim, page});
}

}  // namespace http
