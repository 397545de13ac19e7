/*
 * Finds precompressed siblings of a file by appending the suffixes of kCodingTable to its name,
 * and maps a suffixed name back to its coding.
 */
#include "http/files/siblings.hpp"

#include "http/files/file_version.hpp"

namespace http {

bool UsableSibling(const struct stat& sibling, const struct stat& original) {
  // An equal modification time passes; a sibling older than the original may hold outdated bytes.
  return S_ISREG(sibling.st_mode) && !Later(original.st_mtim, sibling.st_mtim);
}

CodingSet UsableSiblings(std::string& name, const struct stat& original) {
  const std::size_t length = name.size();
  CodingSet found = 0;
  for (const CodingRow& row : kCodingTable) {
    if (row.suffix.empty()) continue;
    name.append(row.suffix);
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && UsableSibling(info, original)) found |= Bit(row.coding);
    // Restores the name for the next suffix, and for the caller.
    name.resize(length);
  }
  return found;
}

ContentCoding SiblingCoding(std::string_view name) {
  for (const CodingRow& row : kCodingTable) {
    if (!row.suffix.empty() && name.ends_with(row.suffix)) return row.coding;
  }
  return ContentCoding::kIdentity;
}

}  // namespace http
