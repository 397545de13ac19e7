#include "http/routing/clean_path.hpp"

#include <cstddef>

namespace http {

// One left-to-right pass over the segments. `out` always ends with '/', so a ".." only has
// to cut back to the previous slash; every byte is appended and removed at most once.
std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  out.push_back('/');

  // A path naming a directory keeps its trailing slash: either it was written with one, or its
  // last segment is "." or ".." ("/a/b/.." is the directory "/a/").
  bool trailing_slash = path.empty() || path.back() == '/';
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = n;
    const std::string_view segment = path.substr(i, end - i);
    i = end;

    if (segment == ".") {
      if (end == n) trailing_slash = true;
    } else if (segment == "..") {
      if (end == n) trailing_slash = true;
      if (out.size() > 1) {
        out.pop_back();
        while (out.back() != '/') out.pop_back();  // out[0] is '/', so this stops.
      }
    } else {
      out.append(segment);
      out.push_back('/');
    }
  }

  if (!trailing_slash && out.size() > 1) out.pop_back();
  return out;
}

bool IsCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // Segment by segment, one look at each slash: every request's path passes here.
  for (std::size_t start = 1;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    if (segment.empty()) return false;  // "//"
    start = slash + 1;
  }
}

}  // namespace http
