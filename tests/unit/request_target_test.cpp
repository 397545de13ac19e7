/*
 * Checks that ParseRequestTarget splits a path, or an http or https URL, at the first question
 * mark, gives "/" for a URL without a path, and refuses other forms.
 */
#include "http/request/request_target.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RequestTargetTest, OriginAndAbsoluteFormsSplitIntoPathAndQuery) {
  struct Case {
    const char* target;
    bool valid;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/", true, "/", ""},
      {"/a/b?x=1&y", true, "/a/b", "x=1&y"},
      {"/a?", true, "/a", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"http://host/a?q", true, "/a", "q"},
      {"HTTPS://host:8443/x", true, "/x", ""},
      {"http://host", true, "/", ""},
      {"http://host?q=1", true, "/", "q=1"},
      {"http:///a", false, "", ""},
      {"ftp://host/a", false, "", ""},
      {"host:443", false, "", ""},
      {"*", false, "", ""},
      {"a/b", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto parts = http::ParseRequestTarget(c.target);
    // Must be ASSERT: the lines below dereference `parts`, which would be undefined without a
    // value.
    ASSERT_EQ(parts.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
  }
}

}  // namespace
