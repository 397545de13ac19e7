/*
 * Finds precompressed siblings by stat alone and later tells whether that finding may be out of
 * date. LookForSiblings stores the directory's modification time and one bit per usable coding in
 * the OpenFile, and SiblingsMayHaveChanged compares that time with a fresh stat. Both skip a file
 * that has a sibling_tag, so the tag must be set before either runs.
 */
#include "http/files/open/siblings.hpp"

#include "http/files/version/file_version.hpp"

namespace http {
namespace {

std::string DirectoryOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  // The slash is kept, so "/app.js" gives "/" and not an empty path.
  return std::string(slash == std::string_view::npos ? std::string_view(".")
                                                     : name.substr(0, slash + 1));
}

}  // namespace

bool UsableSibling(const struct stat& sibling, const struct stat& original) {
  return S_ISREG(sibling.st_mode) && !Later(original.st_mtim, sibling.st_mtim);
}

ContentCoding SiblingCoding(std::string_view name) {
  for (const CodingRow& row : kCodingTable) {
    // Every name ends with an empty suffix, so a row without one would match them all.
    if (!row.suffix.empty() && name.ends_with(row.suffix)) return row.coding;
  }
  return ContentCoding::kIdentity;
}

void LookForSiblings(const std::string& name, const struct stat& info, OpenFile& file) {
  if (!file.fields.sibling_tag.empty()) return;
  struct stat directory {};
  if (::stat(DirectoryOf(name).c_str(), &directory) == 0) {
    file.directory_modified = directory.st_mtim;
  }
  std::string sibling = name;
  for (const CodingRow& row : kCodingTable) {
    if (row.suffix.empty()) continue;
    // Cuts off the suffix of the row before: "app.js.br" is "app.js" again before the next one
    // goes on.
    sibling.resize(name.size());
    sibling.append(row.suffix);
    struct stat found {};
    if (::stat(sibling.c_str(), &found) == 0 && UsableSibling(found, info)) {
      file.siblings |= Bit(row.coding);
    }
  }
}

bool SiblingsMayHaveChanged(const std::string& name, const OpenFile& file) {
  if (!file.fields.sibling_tag.empty()) return false;
  struct stat directory {};
  return ::stat(DirectoryOf(name).c_str(), &directory) != 0 ||
         !SameTime(directory.st_mtim, file.directory_modified);
}

}  // namespace http
