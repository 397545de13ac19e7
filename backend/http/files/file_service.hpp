#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// Hands out the files below a directory: index pages, directory listings, content types,
// redirects to canonical URLs, conditional and range requests. The directory is named, not
// opened: every request resolves it anew against the working directory of that moment.
class FileService {
 public:
  // Also has every event loop let go of files deleted or replaced since it opened them
  // (OpenFileCache::Sweep), every kOpenFileSweepPeriod.
  explicit FileService(std::string root);

  boost::asio::awaitable<void> operator()(ResponseWriter& writer, Request& request) const;

 private:
  std::string root_;
};

}  // namespace http
