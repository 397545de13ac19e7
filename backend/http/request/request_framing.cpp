#include "http/request/request_framing.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace http {
unsigned CheckRequestFraming(unsigned version, const RequestHeaders& headers) {
  using boost::beast::http::field;
  std::size_t hosts = headers.Count(field::host);
  if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;

  std::size_t transfer_encodings = headers.Count(field::transfer_encoding);
  if (transfer_encodings == 0) return 0;
  // HTTP/1.0 has no transfer codings; a length given both ways is ambiguous.
  if (version < 11 || headers.Count(field::content_length) != 0) return 400;
  // Chunked is the only coding this server decodes; anything else it cannot frame.
  if (transfer_encodings > 1 ||
      !boost::beast::iequals(*headers.Find(field::transfer_encoding), "chunked")) {
    return 501;
  }
  return 0;
}

bool WantsPersistentConnection(unsigned version, const RequestHeaders& headers) {
  bool close = false;
  bool keep_alive = false;
  headers.ForEach(boost::beast::http::field::connection, [&](std::string_view value) {
    for (auto token : boost::beast::http::token_list(value)) {
      close = close || boost::beast::iequals(token, "close");
      keep_alive = keep_alive || boost::beast::iequals(token, "keep-alive");
    }
  });
  return !close && (version >= 11 || keep_alive);
}

}  // namespace http
