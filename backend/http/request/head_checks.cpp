/*
 * Examines the raw start of a request head, counting the line breaks before it and settling the
 * version, which may be edited in place.
 */
#include "http/request/head_checks.hpp"

namespace http {

std::size_t LeadingLineBreaks(std::string_view input) {
  std::size_t skipped = 0;
  while (skipped < input.size()) {
    if (input[skipped] == '\n') {
      ++skipped;
    } else if (input.substr(skipped).starts_with("\r\n")) {
      skipped += 2;
    } else {
      break;
    }
  }
  return skipped;
}

unsigned AdmitVersion(char* line, std::size_t length) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (length != 0 && line[length - 1] == '\r') --length;
  if (length < 8) return 0;
  // The version is the last eight bytes: "GET / HTTP/1.7\r" loses its CR and leaves "HTTP/1.7".
  char* version = line + length - 8;
  if (std::string_view(version, 5) != "HTTP/" || !is_digit(version[5]) || version[6] != '.' ||
      !is_digit(version[7])) {
    return 0;  // malformed: the parser refuses it
  }
  if (version[5] >= '2') return 505;
  // 1.7 becomes 1.1 without changing the line's length; 1.0 and 0.9 pass through untouched.
  if (version[5] == '1' && version[7] > '1') version[7] = '1';
  return 0;
}

}  // namespace http
