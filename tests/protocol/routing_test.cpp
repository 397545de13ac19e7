// Dispatch by path: clean-path redirects happen before any handler, the exact endpoint path
// goes to the endpoint, everything else to the files.
#include <gtest/gtest.h>

#include <string>

#include "support/expected_answers.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

class RoutingTest : public ::testing::Test {
 protected:
  // Runs after both members are constructed, so the file is written while the server already
  // exists.
  void SetUp() override { dir_.WriteFile("dist/x", "file x\n"); }
  TempDir dir_;
  // Must stay below dir_: its initializer reads dir_.path(), and members are built in declaration
  // order and destroyed in reverse.
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(RoutingTest, UncleanPathsAreRedirectedToTheirCleanForm) {
  struct Case {
    const char* target;
    const char* location;
  };
  // Escapes are decoded before cleaning, so %2e%2e climbs and %2F%2F collapses into one slash,
  // while %3F stays escaped because a bare ? would start a query. A real query is kept as it came,
  // and /.. stops at the root.
  const Case cases[] = {
      {"//x", "/x"},
      {"/a/../handleValidity", "/handleValidity"},
      {"/a/../handleValidity?q=1&r", "/handleValidity?q=1&r"},
      {"/./x", "/x"},
      {"/a//b/", "/a/b/"},
      {"/a/.", "/a/"},
      {"/a/b/..", "/a/"},
      {"/..", "/"},
      {"/%2e%2e/x", "/x"},
      {"/a%2F%2Fb", "/a/b"},
      {"/a%20b/../c%3Fd", "/c%3Fd"},
      {"/caf%C3%A9/./x", "/caf%C3%A9/x"},
      {"http://example.test//x?y", "/x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Any method: the redirect comes before the endpoint could refuse it.
    EXPECT_EQ(Exchange(server_.port(), Post("", "", c.target)), Moved(c.location));
  }
}

TEST_F(RoutingTest, OnlyTheExactEndpointPathReachesTheEndpoint) {
  // None of these names exists under dist, so a plain 404 shows that the file service answered,
  // not the endpoint.
  for (const char* target :
       {"/handleValidity/", "/handleValidity/x", "/handlevalidity", "/handleValidityX"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Exchange(server_.port(), Get(target)), NotFound());
  }
  std::string endpoint = Exchange(server_.port(), Get("/handleValidity"));
  // The endpoint refuses GET with 400, and its Access-Control field tells this answer from a file
  // service error.
  EXPECT_TRUE(endpoint.starts_with("HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: *"))
      << endpoint;
  EXPECT_TRUE(endpoint.ends_with("\r\n\r\nMethod not allowed\n")) << endpoint;
}

TEST_F(RoutingTest, EveryMethodReachesTheFileService) {
  for (const char* method : {"GET", "POST", "DELETE", "FOO"}) {
    SCOPED_TRACE(method);
    std::string answer = Exchange(server_.port(), Request(method, "/x"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfile x\n")) << answer;
  }
}

}  // namespace
