#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "http/files/version/file_version.hpp"

namespace http {

// Rendered directory listings that the requests of one event loop share while they are
// being sent. A listing of 100,000 entries is about 10 MB of HTML; rendered per request and
// held until a slow client has read it, a few dozen requests would hold hundreds of MB and
// each render would stall the loop. Shared, every request for the same unchanged directory
// costs one pointer, and the page is rendered once per change. A page lives only while a
// response still sends it; nothing is kept once the last one is done.
//
// "Unchanged" is the directory's FileVersion (file_version.hpp): adding, removing or renaming
// an entry updates its change and modification times.
//
// One per event loop (LoopFiles), used on its thread only: shared without a lock.
class SharedListings {
 public:
  // The page rendered for this state of the directory, if a response still holds it.
  std::shared_ptr<const std::string> Find(const struct stat& directory);
  // Offers `page`, rendered for this state of the directory, to later requests.
  void Keep(const struct stat& directory, const std::shared_ptr<const std::string>& page);

 private:
  struct Page {
    FileVersion directory;
    std::weak_ptr<const std::string> page;
  };
  std::vector<Page> pages_;
};

}  // namespace http
