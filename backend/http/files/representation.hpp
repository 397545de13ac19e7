#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/files/open_file_cache.hpp"
#include "http/files/preconditions.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// What the file service answers with: a regular file, or the listing page of a directory.
// The conditional step judges its validators, the range step its size, and its bytes are
// sent by SendPart: none of them needs to know which of the two it is.
struct Representation {
  ResourceValidators validators;
  // Whether a Range header is honoured and "Accept-Ranges: bytes" announced: for files. A
  // listing is a page for people to read, answered whole.
  bool accepts_ranges = false;
  std::string_view type;  // the Content-Type
  std::uint64_t size = 0;
  std::shared_ptr<const OpenFile> file;     // the content of a file, or
  std::shared_ptr<const std::string> page;  // a listing, shared with other requests
};

// Sends `length` bytes of `representation` from byte `first`, after the head and anything
// written so far. False when the response could not be completed.
boost::asio::awaitable<bool> SendPart(ResponseWriter& writer, const Representation& representation,
                                      std::uint64_t first, std::uint64_t length);

}  // namespace http
