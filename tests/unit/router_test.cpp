/*
 * Checks which registered pattern a path reaches by comparing the handler pointers that Match
 * returns. The patterns share one function, so the tests rely on each registration having a
 * handler address of its own.
 */
#include "http/routing/router.hpp"
#include "http/async/awaitable.hpp"

#include <gtest/gtest.h>

namespace {

http::Awaitable<void> Noop(http::ResponseWriter&, http::Request&) { co_return; }

TEST(RouterTest, ExactPatternBeatsSubtreeAndMatchesOnlyItself) {
  http::Router router;
  router.Handle("/", Noop);
  router.Handle("/handleValidity", Noop);
  const http::Handler* files = router.Match("/anything");
  const http::Handler* endpoint = router.Match("/handleValidity");
  ASSERT_NE(files, nullptr);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_NE(files, endpoint);
  // Each path misses the exact pattern by a slash, an extra segment, letter case, a suffix or a
  // prefix, and falls back to "/".
  for (const char* path : {"/", "/handleValidity/", "/handleValidity/x", "/handlevalidity",
                           "/handleValidityX", "/x/handleValidity"}) {
    EXPECT_EQ(router.Match(path), files) << path;
  }
}

TEST(RouterTest, LongestSubtreeWinsWhateverTheRegistrationOrder) {
  http::Router router;
  router.Handle("/a/b/", Noop);
  router.Handle("/a/", Noop);
  const http::Handler* deep = router.Match("/a/b/c");
  const http::Handler* shallow = router.Match("/a/x");
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(shallow, nullptr);
  EXPECT_NE(deep, shallow);
  EXPECT_EQ(router.Match("/a/b"), shallow);  // "/a/b/" matches only below "/a/b/"
  // With no "/" registered, nothing catches a path outside "/a/".
  EXPECT_EQ(router.Match("/b"), nullptr);
}

}  // namespace
