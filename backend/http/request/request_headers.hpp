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

// The head of one request: its bytes, copied once into one arena, with an index of the fields
// by name, so reading a head allocates nothing once the storage has grown to fit (it is
// reused from request to request).
class RequestHeaders {
 public:
  using Field = boost::beast::http::field;
  // Where a piece of the head lies in the arena.
  struct Span {
    std::uint32_t offset = 0, length = 0;
  };

  // Empties the store, keeping its storage.
  void Clear();
  // Where the next bytes given to Append start.
  std::uint32_t End() const { return static_cast<std::uint32_t>(arena_.size()); }
  // Copies bytes of the head into the arena. Fields and texts are found by their position
  // there, so the reader may record them before it copies the bytes they lie in.
  void Append(std::string_view bytes) { arena_.append(bytes); }
  // Records a field under its name in the field table, whose value lies at `value`.
  void Add(Field known, Span value) {
    entries_.push_back({known, value});
    present_.set(static_cast<std::size_t>(known));
  }
  // Copies a field's value into the arena and records it: a head built field by field.
  void Add(Field known, std::string_view value) {
    const Span span{End(), static_cast<std::uint32_t>(value.size())};
    Append(value);
    Add(known, span);
  }
  std::string_view Text(Span span) const {
    return std::string_view(arena_).substr(span.offset, span.length);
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
    Span value;
  };
  std::string_view ValueOf(const Entry& e) const { return Text(e.value); }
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
