/*
 * Builds the listing page in two passes over the sorted entries: the first adds up an upper bound
 * for the output, the second appends to a string reserved at that size. Each name is written
 * twice, escaped for the link and separately for the visible text.
 */
#include "http/files/directory_listing.hpp"

#include <algorithm>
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

// An empty result means the character stands for itself; measuring and appending both rely on
// that, so their sizes agree.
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
  // The input is already percent-encoded, so '%' must pass through: escaping it again would turn
  // "%20" into "%2520".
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

}  // namespace

std::string RenderDirectoryListing(std::vector<DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    // For equal names false sorts before true, so the file precedes the directory.
    return a.is_directory < b.is_directory;
  });

  // Upper bound: a URL escape is at most three bytes per name byte; the HTML text is exact.
  constexpr std::size_t kPerEntry =
      kLinkOpen.size() + kLinkMiddle.size() + kLinkClose.size() + 2;  // + two directory slashes
  std::size_t size = kHead.size() + kTail.size();
  for (const DirectoryEntry& entry : entries) {
    // A directory "a&b" counts 20 + 9 + 7 = 36 bytes and takes 32, as its link needs only 5 of the
    // 9.
    size += kPerEntry + 3 * entry.name.size() + HtmlEscapedSize(entry.name);
  }

  std::string out;
  out.reserve(size);
  out.append(kHead);
  for (const DirectoryEntry& entry : entries) {
    out.append(kLinkOpen);
    AppendHrefEscaped(out, EscapePath(entry.name));
    // Added after escaping, so the slash is a literal path separator and not part of the name.
    if (entry.is_directory) out.push_back('/');
    out.append(kLinkMiddle);
    AppendHtmlEscaped(out, entry.name);
    if (entry.is_directory) out.push_back('/');
    out.append(kLinkClose);
  }
  out.append(kTail);
  return out;
}

}  // namespace http
