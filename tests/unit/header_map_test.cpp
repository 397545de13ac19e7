/*
 * Checks the spelling of header names and the rules for repeated fields in HeaderMap. Names are
 * stored in canonical form and matched without regard to case, so the tests write a field under
 * one spelling and read it under another.
 */
#include "http/response/header_map.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HeaderMapTest, CanonicalNames) {
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-content-type-options", "X-Content-Type-Options"},
      {"access-control-allow-origin", "Access-Control-Allow-Origin"},
      {"etag", "Etag"},
      {"a--b", "A--B"},
      {"x1-y", "X1-Y"},
      {"bad name", "bad name"},  // not a token: left as it is
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http::CanonicalHeaderName(c.name), c.canonical) << c.name;
}

TEST(HeaderMapTest, SetReplacesInPlaceKeepingOrderAndDelRemovesEveryValue) {
  http::HeaderMap map;
  map.Set("content-type", "application/json");
  map.Set("X-A", "1");
  map.Add("x-b", "2");
  map.Add("X-B", "3");
  map.Set("Content-Type", "text/plain");
  map.Set("x-b", "4");
  // Set("x-b") put 4 into the first X-B and removed the second, so four fields became three. The
  // second Set of Content-Type changed its value but left it at index 0.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0], (http::HeaderMap::Field{"Content-Type", "text/plain"}));
  EXPECT_EQ(map[1], (http::HeaderMap::Field{"X-A", "1"}));
  EXPECT_EQ(map[2], (http::HeaderMap::Field{"X-B", "4"}));
  ASSERT_TRUE(map.Get("CONTENT-type").has_value());
  EXPECT_EQ(*map.Get("CONTENT-type"), "text/plain");
  // A second X-A makes Del show that it removes both values and not just the first.
  map.Add("X-A", "5");
  map.Del("x-a");
  EXPECT_FALSE(map.Get("X-A").has_value());
  EXPECT_EQ(map.size(), 2u);
}

TEST(HeaderMapTest, ValuesMayComeFromTheMapItselfAndClearForgetsEverything) {
  http::HeaderMap map;
  map.Set("X-Source", std::string(100, 's'));
  // The value passed in comes from the map's own storage, so Set must still read the right bytes
  // when that storage moves to grow.
  for (int i = 0; i < 50; ++i) map.Set("X-Copy", *map.Get("X-Source"));  // the arena grows
  EXPECT_EQ(*map.Get("X-Copy"), std::string(100, 's'));
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.Has("X-Source"));
}

}  // namespace
