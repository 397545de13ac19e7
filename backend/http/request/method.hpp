#pragma once
#include <cstdint>
#include <string_view>

namespace http {

// The methods this server's own code tells apart (RFC 9110 9.3). Any other is kOther and
// reaches the handlers all the same, its name in the request as received.
enum class Method : std::uint8_t { kOther, kGet, kHead, kPost, kOptions };

// The method of name `name`; method names are case-sensitive (RFC 9110 9.1).
constexpr Method MethodNamed(std::string_view name) {
  if (name == "GET") return Method::kGet;
  if (name == "HEAD") return Method::kHead;
  if (name == "POST") return Method::kPost;
  if (name == "OPTIONS") return Method::kOptions;
  return Method::kOther;
}

// GET and HEAD: the methods that read a resource, and so the ones a 304 answers.
constexpr bool Reads(Method method) { return method == Method::kGet || method == Method::kHead; }

}  // namespace http
