#pragma once
#include <string_view>

namespace http {

// RFC 9112 7.1 frames chunks with CRLF. A bare LF where the parser waits for framing would
// otherwise wait for more bytes that are never coming: the body is refused at once instead.
// True when `unparsed` holds a LF not preceded by CR.
bool HasBareLineFeed(std::string_view unparsed);

}  // namespace http
