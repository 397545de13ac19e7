// Dispatch by path: clean-path redirects happen before any handler, the exact endpoint path
// goes to the endpoint, everything else to the files.
#include <gtest/gtest.h>

#include <string>

#include "support/test_server.hpp"

namespace {

using testing_support::Exchange;
using testing_support::TempDir;
using testing_support::TestServer;

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("dist/x", "file x\n"); }
  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

std::string Redirect(std::string_view location) {
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) +
         "\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(RoutingTest, UncleanPathsAreRedirectedToTheirCleanForm) {
  struct Case {
    const char* target;
    const char* location;
  };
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
    EXPECT_EQ(Exchange(server_.port(), "POST " + std::string(c.target) +
                                           " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"),
              Redirect(c.location));
  }
}

TEST_F(RoutingTest, OnlyTheExactEndpointPathReachesTheEndpoint) {
  std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n\r\n"
      "404 page not found\n";
  for (const char* target :
       {"/handleValidity/", "/handleValidity/x", "/handlevalidity", "/handleValidityX"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(
        Exchange(server_.port(), "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n"),
        not_found);
  }
  std::string endpoint =
      Exchange(server_.port(), "GET /handleValidity HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(endpoint.starts_with("HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: *"))
      << endpoint;
  EXPECT_TRUE(endpoint.ends_with("\r\n\r\nMethod not allowed\n")) << endpoint;
}

TEST_F(RoutingTest, EveryMethodReachesTheFileService) {
  for (const char* method : {"GET", "POST", "DELETE", "FOO"}) {
    SCOPED_TRACE(method);
    std::string answer =
        Exchange(server_.port(), std::string(method) + " /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfile x\n")) << answer;
  }
}

}  // namespace
