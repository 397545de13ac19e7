#pragma once
#include <ctime>
#include <optional>
#include <string_view>

#include "http/request/request.hpp"

namespace http {

// The validators of the selected representation. `etag` is empty when it has none.
struct ResourceValidators {
  // Seconds since the epoch; nullopt when unknown. 0 is a date (1970-01-01), as reproducible
  // builds stamp their files.
  std::optional<std::time_t> last_modified;
  std::string_view etag;  // full entity-tag with quotes, e.g. "\"abc\"" or "W/\"abc\""
  // last_modified as the IMF-fixdate this server sends, when known: an If-Modified-Since that
  // repeats it byte for byte names that very second without being parsed.
  std::string_view last_modified_text;
};

// Conditional request header fields as received; nullopt when absent.
struct ConditionalHeaders {
  std::optional<std::string_view> if_match;
  std::optional<std::string_view> if_none_match;
  std::optional<std::string_view> if_modified_since;
  std::optional<std::string_view> if_unmodified_since;
  std::optional<std::string_view> if_range;
};

// Whether the If-None-Match value `value` names `etag` itself, by weak comparison; "*"
// names no tag in particular.
bool ListsEntityTag(std::string_view value, std::string_view etag);

// The conditional header fields of `request`.
ConditionalHeaders ConditionalHeadersOf(const Request& request);

enum class PreconditionOutcome { kProceed, kNotModified, kPreconditionFailed };

// RFC 9110 section 13.2.2 evaluation order for a resource that exists.
PreconditionOutcome EvaluatePreconditions(Method method, const ConditionalHeaders& headers,
                                          const ResourceValidators& resource);

// Whether a Range header may be honoured given If-Range (true when If-Range is absent).
bool IfRangeAllowsRange(const ConditionalHeaders& headers, const ResourceValidators& resource);

}  // namespace http
