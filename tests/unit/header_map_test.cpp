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
  ASSERT_EQ(map.fields().size(), 3u);
  EXPECT_EQ(map.fields()[0], (http::HeaderMap::Field{"Content-Type", "text/plain"}));
  EXPECT_EQ(map.fields()[1], (http::HeaderMap::Field{"X-A", "1"}));
  EXPECT_EQ(map.fields()[2], (http::HeaderMap::Field{"X-B", "4"}));
  ASSERT_NE(map.Get("CONTENT-type"), nullptr);
  EXPECT_EQ(*map.Get("CONTENT-type"), "text/plain");
  map.Add("X-A", "5");
  map.Del("x-a");
  EXPECT_EQ(map.Get("X-A"), nullptr);
  EXPECT_EQ(map.fields().size(), 2u);
}

}  // namespace
