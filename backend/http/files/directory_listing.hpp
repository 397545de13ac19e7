#pragma once
#include <string>
#include <vector>

namespace http {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

// HTML page listing `entries` sorted by name (byte order), one link per entry inside a
// <pre> block, directory names followed by a slash. Names are HTML-escaped in the text and
// URL-escaped in the links ("./" prefixed so a name with a colon is never read as a scheme).
std::string RenderDirectoryListing(std::vector<DirectoryEntry> entries);

}  // namespace http
