#pragma once
#include <string_view>

#include "http/response/response_writer.hpp"

namespace http {

// Answers with `status` and `message` plus a line feed as plain text. Any Content-Length
// set earlier is removed; the other header fields already set stay on the answer.
void ReplyWithError(ResponseWriter& writer, std::string_view message, unsigned status);

}  // namespace http
