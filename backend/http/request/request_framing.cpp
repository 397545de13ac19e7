#include "http/request/request_framing.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <cstdint>
#include <string_view>

#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// RFC 3986 3.2.2 reg-name and IPv4address bytes: unreserved / pct-encoded / sub-delims. A
// comma is a sub-delim but in a field value separates list members: more than one host.
bool IsRegNameByte(char c) {
  if (IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return std::string_view("-._~%!$&'()*+;=").find(c) != std::string_view::npos;
}

// RFC 9112 3.2: Host = uri-host [ ":" port ]; an empty value is allowed.
bool IsValidHost(std::string_view host) {
  std::size_t port_colon = std::string_view::npos;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!IsHexDigit(c) && c != ':' && c != '.' && (c | 0x20) != 'v') return false;
    }
    if (close + 1 < host.size() && host[close + 1] != ':') return false;
    if (close + 1 < host.size()) port_colon = close + 1;
  } else {
    port_colon = host.find(':');
    for (char c : host.substr(0, port_colon)) {
      if (!IsRegNameByte(c)) return false;
    }
  }
  if (port_colon == std::string_view::npos) return true;
  std::string_view port = host.substr(port_colon + 1);
  std::uint32_t value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

unsigned CheckRequestFraming(unsigned version, const RequestHeaders& headers) {
  using boost::beast::http::field;
  std::size_t hosts = headers.Count(field::host);
  if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;
  if (hosts == 1 && !IsValidHost(*headers.Find(field::host))) return 400;

  std::size_t transfer_encodings = headers.Count(field::transfer_encoding);
  if (transfer_encodings == 0) return 0;
  // HTTP/1.0 has no transfer codings; a length given both ways is ambiguous.
  if (version < 11 || headers.Count(field::content_length) != 0) return 400;
  // Chunked is the only coding this server decodes; anything else it cannot frame.
  if (transfer_encodings > 1 ||
      !EqualsIgnoreCase(*headers.Find(field::transfer_encoding), "chunked")) {
    return 501;
  }
  return 0;
}

bool WantsPersistentConnection(unsigned version, const RequestHeaders& headers) {
  bool close = false;
  bool keep_alive = false;
  headers.ForEach(boost::beast::http::field::connection, [&](std::string_view value) {
    for (auto token : boost::beast::http::token_list(value)) {
      close = close || EqualsIgnoreCase(token, "close");
      keep_alive = keep_alive || EqualsIgnoreCase(token, "keep-alive");
    }
  });
  return !close && (version >= 11 || keep_alive);
}

}  // namespace http
