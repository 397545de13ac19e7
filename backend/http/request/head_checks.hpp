#pragma once
#include <cstddef>
#include <string_view>

namespace http {

// Checks on the start of a request head, made before its request line is parsed.

// RFC 9112 2.2: empty lines before a request line are ignored. Returns how many bytes of
// line breaks `input` starts with, leaving a lone trailing CR for the next read to decide.
std::size_t LeadingLineBreaks(std::string_view input);

// RFC 9110 2.5: a request of a higher HTTP/1 minor version is served as HTTP/1.1, and one of a
// higher major version is answered 505 (15.6.6). The parser knows 1.0 and 1.1 only, so a
// higher minor version in the request line (`line`, without its LF) becomes 1 before it is
// parsed. Returns the status to refuse the request with, or 0.
unsigned AdmitVersion(char* line, std::size_t length);

}  // namespace http
