#include "http/files/answer/directory_listing.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "http/request/url_path.hpp"

namespace http {
namespace {

constexpr std::string_view kHead =
    "<!doctype html>\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<pre>\n";
constexpr std::string_view kTail = "</pre>\n";
constexpr std::string_view kLinkOpen = "<a href=\"./";
constexpr std::string_view kLinkMiddle = "\">";
constexpr std::string_view kLinkClose = "</a>\n";

std::string_view HtmlEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

std::size_t HtmlEscapedSize(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) {
    const std::string_view entity = HtmlEntity(c);
    size += entity.empty() ? 1 : entity.size();
  }
  return size;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    const std::string_view entity = HtmlEntity(c);
    if (entity.empty()) {
      out.push_back(c);
    } else {
      out.append(entity);
    }
  }
}

// A URL path keeps '&' and '\'' as they are, but inside an HTML attribute '&' starts a
// character reference ("a&copy.txt" would read as "a\u00A9.txt"): percent-encoded instead.
void AppendHrefEscaped(std::string& out, std::string_view escaped_path) {
  for (char c : escaped_path) {
    if (c == '&') {
      out.append("%26");
    } else if (c == '\'') {
      out.append("%27");
    } else {
      out.push_back(c);
    }
  }
}

// The entries of the open directory `directory_fd`, "." and ".." left out; a symbolic link
// counts as a directory when it leads to one. Returns 0, or the errno value of the failure.
int ReadDirectory(int directory_fd, std::vector<DirectoryEntry>& entries) {
  // A stream of its own: closing it must not close the caller's descriptor.
  int fd = ::dup(directory_fd);
  DIR* directory = fd < 0 ? nullptr : ::fdopendir(fd);
  bool failed = directory == nullptr;
  if (fd >= 0 && directory == nullptr) ::close(fd);
  while (!failed) {
    errno = 0;
    dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat target {};
      is_directory =
          ::fstatat(directory_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
  int error = failed ? errno : 0;
  if (directory != nullptr) ::closedir(directory);
  return error;
}

}  // namespace

std::string RenderDirectoryListing(std::vector<DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.is_directory < b.is_directory;
  });

  // Upper bound: a URL escape is at most three bytes per name byte; the HTML text is exact.
  constexpr std::size_t kPerEntry =
      kLinkOpen.size() + kLinkMiddle.size() + kLinkClose.size() + 2;  // + two directory slashes
  std::size_t size = kHead.size() + kTail.size();
  for (const DirectoryEntry& entry : entries) {
    size += kPerEntry + 3 * entry.name.size() + HtmlEscapedSize(entry.name);
  }

  std::string out;
  out.reserve(size);
  out.append(kHead);
  for (const DirectoryEntry& entry : entries) {
    out.append(kLinkOpen);
    AppendHrefEscaped(out, EscapePath(entry.name));
    if (entry.is_directory) out.push_back('/');
    out.append(kLinkMiddle);
    AppendHtmlEscaped(out, entry.name);
    if (entry.is_directory) out.push_back('/');
    out.append(kLinkClose);
  }
  out.append(kTail);
  return out;
}

std::shared_ptr<const std::string> ListingPage(SharedListings& listings, int directory_fd,
                                               const struct stat& info, int& error) {
  std::shared_ptr<const std::string> page = listings.Find(info);
  if (page != nullptr) return page;
  std::vector<DirectoryEntry> entries;
  error = ReadDirectory(directory_fd, entries);
  if (error != 0) return nullptr;
  page = std::make_shared<const std::string>(RenderDirectoryListing(std::move(entries)));
  listings.Keep(info, page);
  return page;
}

}  // namespace http
