/*
 * Judges a request's conditional fields against a representation's validators and says whether to
 * proceed, answer not modified or refuse. ConditionalHeadersOf gathers the fields,
 * EvaluatePreconditions weighs the first four, and IfRangeAllowsRange separately settles whether a
 * Range counts. Entity-tags are parsed by ConsumeEntityTag and compared strongly or weakly; dates
 * go through ParseHttpDate. An unreadable date is passed over in EvaluatePreconditions, but in
 * If-Range it rules the range out.
 */
#include "http/files/answer/preconditions.hpp"

#include "http/response/http_date.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

// The double quote, 0x22, is left out because it ends a tag; spaces and control characters are
// refused too. Without the cast, bytes from 0x80 up would be negative where char is signed, and
// fail.
bool IsEtagChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
}

struct EntityTag {
  bool weak = false;
  // A view into the parsed text, which must outlive the tag.
  std::string_view opaque;  // including the quotes
};

// Consumes one entity-tag from the front of `text`; nullopt when none starts there.
std::optional<EntityTag> ConsumeEntityTag(std::string_view& text) {
  EntityTag tag;
  std::size_t pos = 0;
  if (text.substr(0, 2) == "W/") {
    tag.weak = true;
    pos = 2;
  }
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::size_t end = pos + 1;
  while (end < text.size() && IsEtagChar(text[end])) ++end;
  if (end >= text.size() || text[end] != '"') return std::nullopt;
  tag.opaque = text.substr(pos, end + 1 - pos);
  // Reached only on success, so a failed parse leaves the caller's text untouched. From W/"a", "b"
  // this takes five characters, yields the weak tag "a" with its quotes, and leaves the comma
  // onwards.
  text.remove_prefix(end + 1);
  return tag;
}

// The whole of `text` as a single entity-tag.
std::optional<EntityTag> ParseEntityTag(std::string_view text) {
  std::optional<EntityTag> tag = ConsumeEntityTag(text);
  if (!tag || !text.empty()) return std::nullopt;
  return tag;
}

bool StrongMatch(const EntityTag& a, const EntityTag& b) {
  return !a.weak && !b.weak && a.opaque == b.opaque;
}

bool WeakMatch(const EntityTag& a, const EntityTag& b) { return a.opaque == b.opaque; }

enum class Comparison { kStrong, kWeak };

// Evaluates an If-Match / If-None-Match value: "*" or a list of entity-tags. A malformed list
// matches nothing, even when one of its well-formed members would have matched.
bool ListMatches(std::string_view value, std::string_view current_etag, Comparison comparison) {
  value = TrimOws(value);
  if (value == "*") return true;
  // Without a current tag this is nullopt: the list is still checked for syntax but no member
  // matches, while "*" has already matched above.
  const std::optional<EntityTag> current = ParseEntityTag(current_etag);
  bool matched = false;
  while (true) {
    while (!value.empty() && (IsOws(value.front()) || value.front() == ',')) value.remove_prefix(1);
    if (value.empty()) break;
    const std::optional<EntityTag> tag = ConsumeEntityTag(value);
    if (!tag) return false;
    if (current) {
      matched = matched || (comparison == Comparison::kStrong ? StrongMatch(*tag, *current)
                                                              : WeakMatch(*tag, *current));
    }
    // Only a separator may follow a member.
    while (!value.empty() && IsOws(value.front())) value.remove_prefix(1);
    if (!value.empty() && value.front() != ',') return false;
  }
  return matched;
}

std::optional<std::time_t> ParseDateField(std::string_view value) {
  return ParseHttpDate(TrimOws(value));
}

}  // namespace

bool ListsEntityTag(std::string_view value, std::string_view etag) {
  // "*" is ruled out first because ListMatches accepts it for whatever tag is current.
  return TrimOws(value) != "*" && ListMatches(value, etag, Comparison::kWeak);
}

ConditionalHeaders ConditionalHeadersOf(const Request& request) {
  using boost::beast::http::field;
  return {request.Header(field::if_match), request.Header(field::if_none_match),
          request.Header(field::if_modified_since), request.Header(field::if_unmodified_since),
          request.Header(field::if_range)};
}

PreconditionOutcome EvaluatePreconditions(Method method, const ConditionalHeaders& headers,
                                          const ResourceValidators& resource) {
  // If-Match, when present, decides alone: If-Unmodified-Since is not consulted even if the tag
  // matched.
  if (headers.if_match) {
    // Strong comparison means a weak current tag fails here even when the client repeats it
    // exactly.
    if (!ListMatches(*headers.if_match, resource.etag, Comparison::kStrong)) {
      return PreconditionOutcome::kPreconditionFailed;
    }
  } else if (headers.if_unmodified_since && resource.last_modified) {
    const std::optional<std::time_t> date = ParseDateField(*headers.if_unmodified_since);
    if (date && *resource.last_modified > *date) return PreconditionOutcome::kPreconditionFailed;
  }

  // If-None-Match likewise hides If-Modified-Since: when no tag matches, the request proceeds
  // whatever the date says.
  if (headers.if_none_match) {
    if (ListMatches(*headers.if_none_match, resource.etag, Comparison::kWeak)) {
      return Reads(method) ? PreconditionOutcome::kNotModified
                           : PreconditionOutcome::kPreconditionFailed;
    }
  } else if (headers.if_modified_since && Reads(method) && resource.last_modified) {
    // What a cache sends back most often: the Last-Modified it was given.
    if (!resource.last_modified_text.empty() &&
        *headers.if_modified_since == resource.last_modified_text) {
      return PreconditionOutcome::kNotModified;
    }
    const std::optional<std::time_t> date = ParseDateField(*headers.if_modified_since);
    if (date && *resource.last_modified <= *date) return PreconditionOutcome::kNotModified;
  }

  return PreconditionOutcome::kProceed;
}

bool IfRangeAllowsRange(const ConditionalHeaders& headers, const ResourceValidators& resource) {
  if (!headers.if_range) return true;
  const std::string_view value = TrimOws(*headers.if_range);
  // No HTTP date begins this way, not even "Wed", so the first characters tell a tag from a date.
  if (value.substr(0, 2) == "W/" || value.substr(0, 1) == "\"") {
    const std::optional<EntityTag> tag = ParseEntityTag(value);
    const std::optional<EntityTag> current = ParseEntityTag(resource.etag);
    return tag && current && StrongMatch(*tag, *current);
  }
  const std::optional<std::time_t> date = ParseHttpDate(value);
  // Equality, not the <= used for If-Modified-Since: a later date also rules the range out.
  return date && resource.last_modified && *date == *resource.last_modified;
}

}  // namespace http
