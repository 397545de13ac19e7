#pragma once
#include <string_view>

namespace http {

// How many leading bytes of a resource content sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// Content type detected from the first bytes of a resource (at most kSniffLength are
// examined) by the WHATWG MIME Sniffing signatures; never empty.
std::string_view SniffContentType(std::string_view head);

}  // namespace http
