/*
 * Checks how conditional request headers and a resource's validators decide an answer. Two tables
 * drive it: one runs EvaluatePreconditions on a method, headers and validators and expects an
 * outcome, the other asks IfRangeAllowsRange whether a range may be served. Both draw on the
 * shared validators and dates below, so changing one of these constants shifts the meaning of rows
 * in both tests. Rows are independent of each other, and a failing one is reported by its name.
 */
#include "http/files/answer/preconditions.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// Must spell the same instant as kModified. The two dates after it lie one second to either side,
// the smallest step an HTTP date can express, so the rows pin the exact boundary of each
// comparison.
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBeforeModified = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfterModified = "Sun, 06 Nov 1994 08:49:38 GMT";

// The inner quotes are part of the tag: a header value of v1 without them does not match.
const ResourceValidators kStrong{kModified, "\"v1\""};
// Same opaque tag as kStrong, but weak. If-None-Match with "v1" still matches it, while If-Match
// and If-Range refuse it even when the header carries the identical W/ form.
const ResourceValidators kWeak{kModified, "W/\"v1\""};
// With no tag to compare, a listed tag cannot match, but a star still does, since it asks only
// whether the resource exists.
const ResourceValidators kNoEtag{kModified, ""};
// An unknown modification time makes the two date conditions pass as if absent, yet an If-Range
// date is refused, because equality cannot be shown.
const ResourceValidators kNoDate{std::nullopt, "\"v1\""};
// Time 0 is a known date and must stay distinct from nullopt; code testing the value for truth
// would confuse the two.
const ResourceValidators kEpoch{0, "\"v1\""};
// With the text of its Last-Modified as sent, which a repeating If-Modified-Since matches.
const ResourceValidators kSentDate{kModified, "\"v1\"",
                                   kAtModified};  // modified at time 0, a date like any other
// Also paired with kNoDate in the If-Range table: if a missing date were read as 0, it would equal
// this one and wrongly allow the range.
constexpr char kAtEpoch[] = "Thu, 01 Jan 1970 00:00:00 GMT";

using Outcome = PreconditionOutcome;

// Builds the conditional headers of a table row; unset fields stay absent.
struct Headers : ConditionalHeaders {
  // The comma operator assigns first and then yields *this, so calls chain. Rows pass string
  // literals or the constants above, whose storage outlives the table.
  Headers& Match(std::string_view v) { return if_match = v, *this; }
  Headers& NoneMatch(std::string_view v) { return if_none_match = v, *this; }
  Headers& ModifiedSince(std::string_view v) { return if_modified_since = v, *this; }
  Headers& UnmodifiedSince(std::string_view v) { return if_unmodified_since = v, *this; }
};

// If-Match is judged first, with If-Unmodified-Since only in its absence; then If-None-Match, with
// If-Modified-Since only in its absence. A failure in the first pair ends the evaluation: If-Match
// "v2" with If-None-Match "v1" against "v1" gives kPreconditionFailed, not kNotModified.
TEST(PreconditionsTest, EvaluatesInRfc9110Order) {
  struct Case {
    const char* name;
    // Kept as text so that a row can give "get", which is not GET: a matching If-None-Match then
    // yields kPreconditionFailed instead of kNotModified.
    const char* method;
    // Holds the base type, so a Headers chain is sliced when copied in. Nothing is lost, as
    // Headers adds functions but no fields.
    ConditionalHeaders headers;
    ResourceValidators resource;
    Outcome expected;
  };
  // A malformed list counts as no match even when its first tag fits, which has opposite effects:
  // "v1", v2 fails If-Match but lets If-None-Match proceed. A malformed If-None-Match is still
  // present, though: "garbage" with a date one second after kModified proceeds, where falling
  // through to If-Modified-Since would give kNotModified. Invalid dates, by contrast, are ignored.
  const Case cases[] = {
      {"no conditions", "GET", {}, kStrong, Outcome::kProceed},

      // If-Match: strong comparison only.
      {"if-match star", "PUT", Headers().Match("*"), kStrong, Outcome::kProceed},
      {"if-match star without etag", "PUT", Headers().Match("*"), kNoEtag, Outcome::kProceed},
      {"if-match same", "PUT", Headers().Match("\"v1\""), kStrong, Outcome::kProceed},
      {"if-match other", "GET", Headers().Match("\"v2\""), kStrong, Outcome::kPreconditionFailed},
      {"if-match in list", "PUT", Headers().Match("\"v0\" ,\t\"v1\""), kStrong, Outcome::kProceed},
      {"if-match empty elements", "PUT", Headers().Match(" , ,\"v1\", "), kStrong,
       Outcome::kProceed},
      {"if-match weak tag", "PUT", Headers().Match("W/\"v1\""), kStrong,
       Outcome::kPreconditionFailed},
      {"if-match weak resource", "PUT", Headers().Match("\"v1\""), kWeak,
       Outcome::kPreconditionFailed},
      {"if-match weak both", "PUT", Headers().Match("W/\"v1\""), kWeak,
       Outcome::kPreconditionFailed},
      {"if-match no etag", "PUT", Headers().Match("\"v1\""), kNoEtag, Outcome::kPreconditionFailed},
      {"if-match prefix only", "PUT", Headers().Match("\"v\""), kStrong,
       Outcome::kPreconditionFailed},
      {"if-match unquoted", "PUT", Headers().Match("v1"), kStrong, Outcome::kPreconditionFailed},
      {"if-match malformed tail", "PUT", Headers().Match("\"v1\", v2"), kStrong,
       Outcome::kPreconditionFailed},
      {"if-match missing comma", "PUT", Headers().Match("\"v1\" \"v2\""), kStrong,
       Outcome::kPreconditionFailed},
      {"if-match star in list", "PUT", Headers().Match("\"v0\", *"), kStrong,
       Outcome::kPreconditionFailed},
      {"if-match space inside tag", "PUT", Headers().Match("\"v 1\""),
       ResourceValidators{kModified, "\"v 1\""}, Outcome::kPreconditionFailed},
      {"if-match obs-text tag", "PUT", Headers().Match("\"\xC3\xA9\""),
       ResourceValidators{kModified, "\"\xC3\xA9\""}, Outcome::kProceed},
      {"if-match empty", "PUT", Headers().Match(""), kStrong, Outcome::kPreconditionFailed},

      // If-Unmodified-Since, only when If-Match is absent.
      {"ius before", "PUT", Headers().UnmodifiedSince(kBeforeModified), kStrong,
       Outcome::kPreconditionFailed},
      {"ius equal", "PUT", Headers().UnmodifiedSince(kAtModified), kStrong, Outcome::kProceed},
      {"ius after", "PUT", Headers().UnmodifiedSince(kAfterModified), kStrong, Outcome::kProceed},
      {"ius invalid ignored", "PUT", Headers().UnmodifiedSince("yesterday"), kStrong,
       Outcome::kProceed},
      {"ius unknown modification", "PUT", Headers().UnmodifiedSince(kBeforeModified), kNoDate,
       Outcome::kProceed},
      {"if-match overrides ius", "PUT", Headers().Match("\"v1\"").UnmodifiedSince(kBeforeModified),
       kStrong, Outcome::kProceed},

      // If-None-Match: weak comparison.
      {"inm same get", "GET", Headers().NoneMatch("\"v1\""), kStrong, Outcome::kNotModified},
      {"inm same head", "HEAD", Headers().NoneMatch("\"v1\""), kStrong, Outcome::kNotModified},
      {"inm same post", "POST", Headers().NoneMatch("\"v1\""), kStrong,
       Outcome::kPreconditionFailed},
      {"inm star put", "PUT", Headers().NoneMatch("*"), kStrong, Outcome::kPreconditionFailed},
      {"inm star without etag", "GET", Headers().NoneMatch("*"), kNoEtag, Outcome::kNotModified},
      {"inm weak tag", "GET", Headers().NoneMatch("W/\"v1\""), kStrong, Outcome::kNotModified},
      {"inm weak resource", "GET", Headers().NoneMatch("\"v1\""), kWeak, Outcome::kNotModified},
      {"inm list", "GET", Headers().NoneMatch("\t\"v0\", W/\"v1\" "), kStrong,
       Outcome::kNotModified},
      {"inm other", "GET", Headers().NoneMatch("\"v2\""), kStrong, Outcome::kProceed},
      {"inm no etag", "GET", Headers().NoneMatch("\"v1\""), kNoEtag, Outcome::kProceed},
      {"inm malformed", "GET", Headers().NoneMatch("\"v1"), kStrong, Outcome::kProceed},
      {"inm malformed list", "GET", Headers().NoneMatch("\"v1\", x"), kStrong, Outcome::kProceed},
      {"method is case-sensitive", "get", Headers().NoneMatch("\"v1\""), kStrong,
       Outcome::kPreconditionFailed},

      // Precedence between the steps.
      {"if-match fails before inm", "GET", Headers().Match("\"v2\"").NoneMatch("\"v1\""), kStrong,
       Outcome::kPreconditionFailed},
      {"ius fails before inm", "GET",
       Headers().NoneMatch("\"v1\"").UnmodifiedSince(kBeforeModified), kStrong,
       Outcome::kPreconditionFailed},
      {"ius passes then inm", "GET", Headers().NoneMatch("\"v1\"").UnmodifiedSince(kAfterModified),
       kStrong, Outcome::kNotModified},
      {"inm present overrides ims", "GET",
       Headers().NoneMatch("\"v2\"").ModifiedSince(kAfterModified), kStrong, Outcome::kProceed},
      {"malformed inm still overrides ims", "GET",
       Headers().NoneMatch("garbage").ModifiedSince(kAfterModified), kStrong, Outcome::kProceed},

      // If-Modified-Since, only for GET and HEAD without If-None-Match.
      {"ims equal", "GET", Headers().ModifiedSince(kAtModified), kStrong, Outcome::kNotModified},
      {"ims after", "GET", Headers().ModifiedSince(kAfterModified), kStrong, Outcome::kNotModified},
      {"ims before", "GET", Headers().ModifiedSince(kBeforeModified), kStrong, Outcome::kProceed},
      {"ims head", "HEAD", Headers().ModifiedSince(kAtModified), kStrong, Outcome::kNotModified},
      {"ims post ignored", "POST", Headers().ModifiedSince(kAtModified), kStrong,
       Outcome::kProceed},
      {"ims asctime", "GET", Headers().ModifiedSince("Sun Nov  6 08:49:37 1994"), kStrong,
       Outcome::kNotModified},
      {"ims invalid ignored", "GET", Headers().ModifiedSince("Sun, 06 Nov 1994"), kStrong,
       Outcome::kProceed},
      {"ims two members ignored", "GET",
       Headers().ModifiedSince("Sun, 06 Nov 1994 08:49:37 GMT, Sun, 06 Nov 1994 08:49:37 GMT"),
       kStrong, Outcome::kProceed},
      {"ims unknown modification", "GET", Headers().ModifiedSince(kAfterModified), kNoDate,
       Outcome::kProceed},
      {"ims at epoch", "GET", Headers().ModifiedSince(kAtEpoch), kEpoch, Outcome::kNotModified},
      {"ims repeats the sent date", "GET", Headers().ModifiedSince(kAtModified), kSentDate,
       Outcome::kNotModified},
      {"ims repeats it for post", "POST", Headers().ModifiedSince(kAtModified), kSentDate,
       Outcome::kProceed},
      {"inm overrides a repeated date", "GET",
       Headers().NoneMatch("\"v2\"").ModifiedSince(kAtModified), kSentDate, Outcome::kProceed},
      {"ims before the sent date", "GET", Headers().ModifiedSince(kBeforeModified), kSentDate,
       Outcome::kProceed},
      {"ims after the sent date", "GET", Headers().ModifiedSince(kAfterModified), kSentDate,
       Outcome::kNotModified},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluatePreconditions(MethodNamed(c.method), c.headers, c.resource), c.expected)
        << c.name;
  }
}

// True means the range may be honoured, false that the condition does not hold and the range must
// not be used.
TEST(PreconditionsTest, IfRangeRequiresAStrongValidatorMatch) {
  struct Case {
    const char* name;
    // Optional because absent and empty differ: no If-Range allows the range, an empty one refuses
    // it.
    std::optional<std::string_view> if_range;
    ResourceValidators resource;
    bool expected;
  };
  // Dates must be equal, not merely late enough: one second after kModified is refused here,
  // although If-Unmodified-Since accepts it. The asctime spelling of the same second passes, so
  // parsed times are compared rather than text. Only a single tag is accepted, so neither a list
  // starting with the right tag nor a star matches.
  const Case cases[] = {
      {"absent", std::nullopt, kStrong, true},
      {"same etag", "\"v1\"", kStrong, true},
      {"other etag", "\"v2\"", kStrong, false},
      {"weak tag", "W/\"v1\"", kStrong, false},
      {"weak resource", "\"v1\"", kWeak, false},
      {"weak both", "W/\"v1\"", kWeak, false},
      {"no etag", "\"v1\"", kNoEtag, false},
      {"etag list", "\"v1\", \"v2\"", kStrong, false},
      {"unterminated etag", "\"v1", kStrong, false},
      {"star", "*", kStrong, false},
      {"same date", kAtModified, kStrong, true},
      {"same date asctime", "Sun Nov  6 08:49:37 1994", kStrong, true},
      {"earlier date", kBeforeModified, kStrong, false},
      {"later date", kAfterModified, kStrong, false},
      {"date unknown modification", kAtEpoch, kNoDate, false},
      {"date at epoch", kAtEpoch, kEpoch, true},
      {"garbage", "yesterday", kStrong, false},
      {"empty", "", kStrong, false},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no value carries over and the other conditions stay unset.
    ConditionalHeaders headers;
    headers.if_range = c.if_range;
    EXPECT_EQ(IfRangeAllowsRange(headers, c.resource), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace http
