/*
 * Makes Beast's message parser decode a body on its own: the constructor feeds it a fixed head,
 * after which each put copies body bytes through the callbacks into the memory set by
 * SetBodyBuffer.
 */
#include "http/request/chunk_framing.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cassert>
#include <cstring>

#include "http/request/request_bounds.hpp"

namespace http {

ChunkDecoder::ChunkDecoder() {
  body_limit(boost::none);  // readers bound what they read themselves
  header_limit(kMaxHeadBytes);
  static constexpr std::string_view kChunkedHead =
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  boost::beast::error_code ec;
  // Only the assert reads the count, but put must run in every build to move the parser past the
  // head.
  [[maybe_unused]] std::size_t used = put(boost::asio::buffer(kChunkedHead), ec);
  assert(!ec && used == kChunkedHead.size() && is_header_done());
}

// Offered ten bytes with room for four, it copies four, returns 4 and sets need_buffer, so six
// stay unconsumed.
std::size_t ChunkDecoder::on_body_impl(string_view body, error_code& ec) {
  std::size_t n = std::min(body.size(), body_space_);
  if (n != 0) std::memcpy(body_data_, body.data(), n);
  body_data_ += n;
  body_space_ -= n;
  if (n < body.size()) ec = boost::beast::http::error::need_buffer;
  return n;
}

std::size_t ChunkDecoder::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

bool HasBareLineFeed(std::string_view unparsed) {
  for (std::size_t i = unparsed.find('\n'); i != std::string_view::npos;
       i = unparsed.find('\n', i + 1)) {
    // "5\r\n" passes and "5\n" does not; an LF at the very front counts as bare.
    if (i == 0 || unparsed[i - 1] != '\r') return true;
  }
  return false;
}

}  // namespace http
