#include "http/response/redirect.hpp"

#include <string_view>

namespace http {
namespace {

// RFC 3986 3.4: query = *( pchar / "/" / "?" ), pchar = unreserved / pct-encoded /
// sub-delims / ":" / "@". '%' is kept: the query arrived encoded and is passed on as such.
bool AllowedInQuery(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

void AppendQuery(std::string& location, std::string_view query) {
  constexpr char kHex[] = "0123456789ABCDEF";
  location.push_back('?');
  for (char c : query) {
    const auto byte = static_cast<unsigned char>(c);
    if (AllowedInQuery(byte)) {
      location.push_back(c);
    } else {
      location.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
    }
  }
}

}  // namespace

void Redirect(ResponseWriter& writer, std::string location, std::string_view query) {
  if (!query.empty()) AppendQuery(location, query);
  writer.header().Set("Location", location);
  writer.WriteHeader(301);
}

}  // namespace http
