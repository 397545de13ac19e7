#include "http/files/answer/shared_listings.hpp"

#include <algorithm>
#include <vector>

#include "http/files/version/file_version.hpp"

namespace http {
namespace {

struct SharedPage {
  FileVersion directory;
  std::weak_ptr<const std::string> page;
};

// Per event loop: pages are shared only among the loop's own connections, without a lock.
std::vector<SharedPage>& Pages() {
  thread_local std::vector<SharedPage> pages;
  return pages;
}

}  // namespace

std::shared_ptr<const std::string> SharedListings::Find(const struct stat& directory) {
  auto& pages = Pages();
  std::erase_if(pages, [](const SharedPage& entry) { return entry.page.expired(); });
  const FileVersion version = FileVersion::Of(directory);
  for (const SharedPage& entry : pages) {
    if (entry.directory == version) return entry.page.lock();
  }
  return nullptr;
}

void SharedListings::Keep(const struct stat& directory,
                          const std::shared_ptr<const std::string>& page) {
  Pages().push_back({FileVersion::Of(directory), page});
}

}  // namespace http
