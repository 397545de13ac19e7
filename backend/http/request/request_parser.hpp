#pragma once
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request/request_headers.hpp"

namespace http {

// Beast's incremental HTTP/1 request parser, storing the head in a RequestHeaders arena
// (Beast's own field container allocates per field and caps a value at 64 KiB) and copying
// body bytes straight into the buffer of whoever reads the body.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(RequestHeaders& headers);

  std::string_view method() const { return headers_.Text(method_); }
  std::string_view target() const { return headers_.Text(target_); }
  unsigned version() const { return version_; }

  // Where the next body bytes go; put() stops with error::need_buffer once it is full.
  void SetBodyBuffer(char* data, std::size_t size) {
    body_data_ = data;
    body_space_ = size;
  }
  std::size_t body_space() const { return body_space_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  RequestHeaders& headers_;
  std::pair<std::uint32_t, std::uint32_t> method_{}, target_{};
  unsigned version_ = 11;
  char* body_data_ = nullptr;
  std::size_t body_space_ = 0;
};

}  // namespace http
