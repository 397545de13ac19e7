#pragma once
#include <string>

#include "http/async/awaitable.hpp"
#include "http/files/file_context.hpp"
#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// Hands out the files below a directory: index pages, directory listings, content types,
// redirects to canonical URLs, conditional and range requests. The directory is named, not
// opened: every request resolves it anew against the working directory of that moment.
// One per event loop: it serves from that loop's `files`, on that loop's thread only.
class FileService {
 public:
  FileService(std::string root, LoopFiles& files) : root_(std::move(root)), files_(files) {}

  Awaitable<void> operator()(ResponseWriter& writer, Request& request) const;

 private:
  std::string root_;
  LoopFiles& files_;
};

}  // namespace http
