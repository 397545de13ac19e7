#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Canonical form of a header name: first letter and every letter after a hyphen upper case,
// all other letters lower case ("content-type" -> "Content-Type"). Names holding bytes that
// are not valid in a field name are returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Response header fields keyed by canonical name, in insertion order (the order they go on
// the wire). Setting an existing name replaces its value in place.
class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;

  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // First value of `name`, or nullptr.
  const std::string* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }

  const std::vector<Field>& fields() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace http
