#pragma once
#include <bitset>
#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// The header fields of one request, stored in one byte arena with an index, so parsing a
// head allocates nothing once the connection's buffers have grown to fit (both are reused
// from request to request).
class RequestHeaders {
 public:
  using Field = boost::beast::http::field;

  // Empties the store, keeping its storage.
  void Clear();
  // Copies a field received by the parser under its name in the field table.
  void Add(Field known, std::string_view value);
  // Copies `text` into the arena; returns its position for Text().
  std::pair<std::uint32_t, std::uint32_t> Store(std::string_view text);
  std::string_view Text(std::pair<std::uint32_t, std::uint32_t> position) const {
    return std::string_view(arena_).substr(position.first, position.second);
  }

  // First value of a field, or nullopt when absent.
  std::optional<std::string_view> Find(Field known) const {
    if (!Present(known)) return std::nullopt;
    return FindPresent(known);
  }
  std::size_t Count(Field known) const { return Present(known) ? CountPresent(known) : 0; }
  // Calls `visit` with the value of every field named `known`, in order.
  template <typename Visit>
  void ForEach(Field known, Visit&& visit) const {
    if (!Present(known)) return;
    for (const Entry& e : entries_) {
      if (e.known == known) visit(ValueOf(e));
    }
  }

  // Drops storage grown past what an ordinary request needs, and the fields with it, so an
  // idle connection that once received a huge head does not keep it.
  void ShrinkIfLarge();

 private:
  struct Entry {
    Field known;
    std::uint32_t value_offset, value_length;
  };
  std::string_view ValueOf(const Entry& e) const {
    return std::string_view(arena_).substr(e.value_offset, e.value_length);
  }
  // Most fields a request is asked about are absent (Expect, Transfer-Encoding, the
  // conditionals, Range): a bit per known name answers that without a scan of the fields.
  static constexpr std::size_t kKnownNames = 512;
  static_assert(static_cast<std::size_t>(Field::xref) < kKnownNames);
  bool Present(Field known) const { return present_.test(static_cast<std::size_t>(known)); }
  std::optional<std::string_view> FindPresent(Field known) const;
  std::size_t CountPresent(Field known) const;

  std::string arena_;
  std::vector<Entry> entries_;
  std::bitset<kKnownNames> present_;
};

}  // namespace http
