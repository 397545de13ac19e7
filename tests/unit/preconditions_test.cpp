#include "http/preconditions.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBeforeModified = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfterModified = "Sun, 06 Nov 1994 08:49:38 GMT";

const ResourceValidators kStrong{kModified, "\"v1\""};
const ResourceValidators kWeak{kModified, "W/\"v1\""};
const ResourceValidators kNoEtag{kModified, ""};
const ResourceValidators kNoDate{0, "\"v1\""};

using Outcome = PreconditionOutcome;

TEST(PreconditionsTest, EvaluatesInRfc9110Order) {
  struct Case {
    const char* name;
    const char* method;
    ConditionalHeaders headers;
    ResourceValidators resource;
    Outcome expected;
  };
  const Case cases[] = {
      {"no conditions", "GET", {}, kStrong, Outcome::kProceed},

      // If-Match: strong comparison only.
      {"if-match star", "PUT", {.if_match = "*"}, kStrong, Outcome::kProceed},
      {"if-match star without etag", "PUT", {.if_match = "*"}, kNoEtag, Outcome::kProceed},
      {"if-match same", "PUT", {.if_match = "\"v1\""}, kStrong, Outcome::kProceed},
      {"if-match other", "GET", {.if_match = "\"v2\""}, kStrong, Outcome::kPreconditionFailed},
      {"if-match in list", "PUT", {.if_match = "\"v0\" ,\t\"v1\""}, kStrong, Outcome::kProceed},
      {"if-match empty elements", "PUT", {.if_match = " , ,\"v1\", "}, kStrong,
       Outcome::kProceed},
      {"if-match weak tag", "PUT", {.if_match = "W/\"v1\""}, kStrong,
       Outcome::kPreconditionFailed},
      {"if-match weak resource", "PUT", {.if_match = "\"v1\""}, kWeak,
       Outcome::kPreconditionFailed},
      {"if-match weak both", "PUT", {.if_match = "W/\"v1\""}, kWeak,
       Outcome::kPreconditionFailed},
      {"if-match no etag", "PUT", {.if_match = "\"v1\""}, kNoEtag, Outcome::kPreconditionFailed},
      {"if-match prefix only", "PUT", {.if_match = "\"v\""}, kStrong,
       Outcome::kPreconditionFailed},
      {"if-match unquoted", "PUT", {.if_match = "v1"}, kStrong, Outcome::kPreconditionFailed},
      {"if-match malformed tail", "PUT", {.if_match = "\"v1\", v2"}, kStrong,
       Outcome::kPreconditionFailed},
      {"if-match missing comma", "PUT", {.if_match = "\"v1\" \"v2\""}, kStrong,
       Outcome::kPreconditionFailed},
      {"if-match star in list", "PUT", {.if_match = "\"v0\", *"}, kStrong,
       Outcome::kPreconditionFailed},
      {"if-match space inside tag", "PUT", {.if_match = "\"v 1\""},
       ResourceValidators{kModified, "\"v 1\""}, Outcome::kPreconditionFailed},
      {"if-match obs-text tag", "PUT", {.if_match = "\"\xC3\xA9\""},
       ResourceValidators{kModified, "\"\xC3\xA9\""}, Outcome::kProceed},
      {"if-match empty", "PUT", {.if_match = ""}, kStrong, Outcome::kPreconditionFailed},

      // If-Unmodified-Since, only when If-Match is absent.
      {"ius before", "PUT", {.if_unmodified_since = kBeforeModified}, kStrong,
       Outcome::kPreconditionFailed},
      {"ius equal", "PUT", {.if_unmodified_since = kAtModified}, kStrong, Outcome::kProceed},
      {"ius after", "PUT", {.if_unmodified_since = kAfterModified}, kStrong, Outcome::kProceed},
      {"ius invalid ignored", "PUT", {.if_unmodified_since = "yesterday"}, kStrong,
       Outcome::kProceed},
      {"ius unknown modification", "PUT", {.if_unmodified_since = kBeforeModified}, kNoDate,
       Outcome::kProceed},
      {"if-match overrides ius", "PUT",
       {.if_match = "\"v1\"", .if_unmodified_since = kBeforeModified}, kStrong,
       Outcome::kProceed},

      // If-None-Match: weak comparison.
      {"inm same get", "GET", {.if_none_match = "\"v1\""}, kStrong, Outcome::kNotModified},
      {"inm same head", "HEAD", {.if_none_match = "\"v1\""}, kStrong, Outcome::kNotModified},
      {"inm same post", "POST", {.if_none_match = "\"v1\""}, kStrong,
       Outcome::kPreconditionFailed},
      {"inm star put", "PUT", {.if_none_match = "*"}, kStrong, Outcome::kPreconditionFailed},
      {"inm star without etag", "GET", {.if_none_match = "*"}, kNoEtag, Outcome::kNotModified},
      {"inm weak tag", "GET", {.if_none_match = "W/\"v1\""}, kStrong, Outcome::kNotModified},
      {"inm weak resource", "GET", {.if_none_match = "\"v1\""}, kWeak, Outcome::kNotModified},
      {"inm list", "GET", {.if_none_match = "\t\"v0\", W/\"v1\" "}, kStrong,
       Outcome::kNotModified},
      {"inm other", "GET", {.if_none_match = "\"v2\""}, kStrong, Outcome::kProceed},
      {"inm no etag", "GET", {.if_none_match = "\"v1\""}, kNoEtag, Outcome::kProceed},
      {"inm malformed", "GET", {.if_none_match = "\"v1"}, kStrong, Outcome::kProceed},
      {"inm malformed list", "GET", {.if_none_match = "\"v1\", x"}, kStrong, Outcome::kProceed},
      {"method is case-sensitive", "get", {.if_none_match = "\"v1\""}, kStrong,
       Outcome::kPreconditionFailed},

      // Precedence between the steps.
      {"if-match fails before inm", "GET", {.if_match = "\"v2\"", .if_none_match = "\"v1\""},
       kStrong, Outcome::kPreconditionFailed},
      {"ius fails before inm", "GET",
       {.if_none_match = "\"v1\"", .if_unmodified_since = kBeforeModified}, kStrong,
       Outcome::kPreconditionFailed},
      {"ius passes then inm", "GET",
       {.if_none_match = "\"v1\"", .if_unmodified_since = kAfterModified}, kStrong,
       Outcome::kNotModified},
      {"inm present overrides ims", "GET",
       {.if_none_match = "\"v2\"", .if_modified_since = kAfterModified}, kStrong,
       Outcome::kProceed},
      {"malformed inm still overrides ims", "GET",
       {.if_none_match = "garbage", .if_modified_since = kAfterModified}, kStrong,
       Outcome::kProceed},

      // If-Modified-Since, only for GET and HEAD without If-None-Match.
      {"ims equal", "GET", {.if_modified_since = kAtModified}, kStrong, Outcome::kNotModified},
      {"ims after", "GET", {.if_modified_since = kAfterModified}, kStrong, Outcome::kNotModified},
      {"ims before", "GET", {.if_modified_since = kBeforeModified}, kStrong, Outcome::kProceed},
      {"ims head", "HEAD", {.if_modified_since = kAtModified}, kStrong, Outcome::kNotModified},
      {"ims post ignored", "POST", {.if_modified_since = kAtModified}, kStrong,
       Outcome::kProceed},
      {"ims asctime", "GET", {.if_modified_since = "Sun Nov  6 08:49:37 1994"}, kStrong,
       Outcome::kNotModified},
      {"ims invalid ignored", "GET", {.if_modified_since = "Sun, 06 Nov 1994"}, kStrong,
       Outcome::kProceed},
      {"ims two members ignored", "GET",
       {.if_modified_since = "Sun, 06 Nov 1994 08:49:37 GMT, Sun, 06 Nov 1994 08:49:37 GMT"},
       kStrong, Outcome::kProceed},
      {"ims unknown modification", "GET", {.if_modified_since = kAfterModified}, kNoDate,
       Outcome::kProceed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluatePreconditions(c.method, c.headers, c.resource), c.expected) << c.name;
  }
}

TEST(PreconditionsTest, IfRangeRequiresAStrongValidatorMatch) {
  struct Case {
    const char* name;
    std::optional<std::string_view> if_range;
    ResourceValidators resource;
    bool expected;
  };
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
      {"date unknown modification", "Thu, 01 Jan 1970 00:00:00 GMT", kNoDate, false},
      {"garbage", "yesterday", kStrong, false},
      {"empty", "", kStrong, false},
  };
  for (const Case& c : cases) {
    ConditionalHeaders headers;
    headers.if_range = c.if_range;
    EXPECT_EQ(IfRangeAllowsRange(headers, c.resource), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace http
