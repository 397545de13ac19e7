#include "http/request/request_parser.hpp"

#include <algorithm>
#include <cstring>

namespace http {

RequestParser::RequestParser(RequestHeaders& headers) : headers_(headers) { headers_.Clear(); }

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  method_ = headers_.Store(method);
  target_ = headers_.Store(target);
  version_ = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(boost::beast::http::field name, string_view, string_view value,
                                  error_code&) {
  // Trailer fields of a chunked body are not request headers; storing them would also move
  // the arena under views a handler already holds. Names the field table does not list are
  // never looked up: a browser's dozen of them is not copied.
  if (is_header_done() || name == boost::beast::http::field::unknown) return;
  headers_.Add(name, value);
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  std::size_t n = std::min(body.size(), body_space_);
  if (n != 0) std::memcpy(body_data_, body.data(), n);
  body_data_ += n;
  body_space_ -= n;
  if (n < body.size()) ec = boost::beast::http::error::need_buffer;
  return n;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace http
