#pragma once
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

// Decodes a chunked request body (RFC 9112 7.1) with Beast's parser, copying the body bytes
// straight into the buffer of whoever reads the body. Beast parses whole messages only, so
// the decoder starts it on a fixed head that says the body is chunked; the request's own
// head has been read by HeadParser. Trailer fields are checked and dropped.
class ChunkDecoder final : public boost::beast::http::basic_parser<true> {
 public:
  ChunkDecoder();

  // Where the next body bytes go; put() stops with error::need_buffer once it is full.
  void SetBodyBuffer(char* data, std::size_t size) {
    body_data_ = data;
    body_space_ = size;
  }
  std::size_t body_space() const { return body_space_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       error_code&) override {}
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  char* body_data_ = nullptr;
  std::size_t body_space_ = 0;
};

// RFC 9112 7.1 frames chunks with CRLF. A bare LF where the parser waits for framing would
// otherwise wait for more bytes that are never coming: the body is refused at once instead.
// True when `unparsed` holds a LF not preceded by CR.
bool HasBareLineFeed(std::string_view unparsed);

}  // namespace http
