/*
 * Completes the redirect target in its by-value parameter, then sets header before status.
 */
#include "http/routing/redirect.hpp"

namespace http {

void Redirect(ResponseWriter& writer, const Request& request, std::string location) {
  // "/a/" with query "x=1" becomes "/a/?x=1"; an empty query adds no "?".
  if (!request.raw_query.empty()) location.append("?").append(request.raw_query);
  writer.header().Set("Location", location);
  writer.WriteHeader(301);
}

}  // namespace http
