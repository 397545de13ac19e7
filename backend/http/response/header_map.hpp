#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/memory/spare_buffers.hpp"

namespace http {

// Canonical form of a header name: first letter and every letter after a hyphen upper case,
// all other letters lower case ("content-type" -> "Content-Type"). Names holding bytes that
// are not valid in a field name are returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Response header fields keyed by canonical name, in insertion order (the order they go on
// the wire). Setting an existing name replaces its value in place. Names and values live in
// one arena kept from response to response, so filling the map allocates nothing once warm.
class HeaderMap {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
    bool operator==(const Field&) const = default;
  };

  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // First value of `name` (any case), or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  std::size_t size() const { return entries_.size(); }
  Field operator[](std::size_t i) const {
    return {Text(entries_[i].name), Text(entries_[i].value)};
  }

  // Empties the map, keeping its storage.
  void Clear();
  // Empties the map for a later request, keeping its storage within `bounds`.
  void TrimStorage(const SpareBounds& bounds);

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Entry {
    Span name;
    Span value;
  };

  std::string_view Text(Span span) const {
    return std::string_view(arena_).substr(span.offset, span.length);
  }
  // Appends `text` (which may lie in the arena: a single append copes with that).
  Span Store(std::string_view text);
  bool InArena(std::string_view text) const;
  Span StoreCanonicalName(std::string_view name);
  // Index of the first field named `name` from `from` on, or size().
  std::size_t Find(std::string_view name, std::size_t from = 0) const;

  std::string arena_;
  std::vector<Entry> entries_;
};

}  // namespace http
