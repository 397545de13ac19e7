#pragma once
#include <string>

#include "http/async/awaitable.hpp"
#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// Hands out the files below a directory: index pages, directory listings, content types,
// redirects to canonical URLs, conditional and range requests. The directory is named, not
// opened: every request resolves it anew against the working directory of that moment.
class FileService {
 public:
  explicit FileService(std::string root) : root_(std::move(root)) {}

  // Lets the calling event loop's open files go where they were deleted, replaced or changed
  // since they were opened (OpenFileCache::Sweep). Whoever runs the loops calls it on each,
  // every kOpenFileSweepPeriod (file_bounds.hpp), so no request has to ask.
  static void LetGoOfChangedFiles();

  Awaitable<void> operator()(ResponseWriter& writer, Request& request) const;

 private:
  std::string root_;
};

}  // namespace http
