/*
 * Finds a listing page by directory version while some response still owns it; the weak pointers
 * here never prolong its life.
 */
#include "http/files/answer/shared_listings.hpp"

#include <algorithm>

namespace http {

std::shared_ptr<const std::string> SharedListings::Find(const struct stat& directory) {
  // Expired entries are dropped only here, so pages_ stays short as long as Find precedes Keep.
  std::erase_if(pages_, [](const Page& entry) { return entry.page.expired(); });
  const FileVersion version = FileVersion::Of(directory);
  for (const Page& entry : pages_) {
    if (entry.directory == version) return entry.page.lock();
  }
  return nullptr;
}

void SharedListings::Keep(const struct stat& directory,
                          const std::shared_ptr<const std::string>& page) {
  pages_.push_back({FileVersion::Of(directory), page});
}

}  // namespace http
