/*
 * Splits a target into path and query without copying: both are views into the caller's bytes,
 * once absolute form is cut down to what follows its authority.
 */
#include "http/request/request_target.hpp"

#include "http/syntax/field_syntax.hpp"

namespace http {

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    // Absolute form: the scheme and authority say nothing about what is served here.
    std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view scheme = target.substr(0, scheme_end);
    if (!EqualsIgnoreCase(scheme, "http") && !EqualsIgnoreCase(scheme, "https")) {
      return std::nullopt;
    }
    std::string_view rest = target.substr(scheme_end + 3);
    std::size_t path_start = rest.find_first_of("/?");
    if (rest.empty() || path_start == 0) return std::nullopt;  // no authority
    target = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  RequestTarget parts;
  std::size_t question = target.find('?');
  parts.path = target.substr(0, question);
  if (question != std::string_view::npos) parts.query = target.substr(question + 1);
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace http
