#include "http/request_framing.hpp"

#include <boost/beast/core/string.hpp>

namespace http {
namespace {

std::size_t CountFields(const boost::beast::http::fields& fields,
                        boost::beast::http::field name) {
  auto range = fields.equal_range(name);
  return static_cast<std::size_t>(std::distance(range.first, range.second));
}

}  // namespace

unsigned CheckRequestFraming(unsigned version, const boost::beast::http::fields& fields) {
  using boost::beast::http::field;
  if (version / 10 != 1) return 505;
  std::size_t hosts = CountFields(fields, field::host);
  if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;

  std::size_t transfer_encodings = CountFields(fields, field::transfer_encoding);
  if (transfer_encodings == 0) return 0;
  // HTTP/1.0 has no transfer codings; a length given both ways is ambiguous.
  if (version < 11 || fields.count(field::content_length) != 0) return 400;
  // Chunked is the only coding this server decodes; anything else it cannot frame.
  if (transfer_encodings > 1 ||
      !boost::beast::iequals(fields[field::transfer_encoding], "chunked")) {
    return 501;
  }
  return 0;
}

}  // namespace http
