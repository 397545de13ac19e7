/*
 * Replaces a response's length and type with those of a plain-text error, changing the header
 * before WriteHeader and writing the body after.
 */
#include "http/response/error_reply.hpp"

namespace http {

void ReplyWithError(ResponseWriter& writer, std::string_view message, unsigned status) {
  HeaderMap& header = writer.header();
  // A length set for another body would not match this message.
  header.Del("Content-Length");
  writer.SetContentLength(std::nullopt);
  header.Set("Content-Type", "text/plain; charset=utf-8");
  header.Set("X-Content-Type-Options", "nosniff");
  writer.WriteHeader(status);
  writer.Write(message);
  writer.Write("\n");
}

}  // namespace http
