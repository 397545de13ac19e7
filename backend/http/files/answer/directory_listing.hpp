#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "http/files/answer/shared_listings.hpp"

namespace http {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

// HTML page listing `entries` sorted by name (byte order), one link per entry inside a
// <pre> block, directory names followed by a slash. Names are HTML-escaped in the text and
// URL-escaped in the links ("./" prefixed so a name with a colon is never read as a scheme).
std::string RenderDirectoryListing(std::vector<DirectoryEntry> entries);

// The listing page of the open directory `directory_fd`, whose state is `info`: the page other
// requests of the loop still send for this state of the directory (from `listings`), else
// read, rendered and offered to them. Null when the directory cannot be read; `error` then
// holds the errno value.
std::shared_ptr<const std::string> ListingPage(SharedListings& listings, int directory_fd,
                                               const struct stat& info, int& error);

}  // namespace http
