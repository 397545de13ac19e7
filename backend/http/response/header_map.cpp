#include "http/response/header_map.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "http/memory/spare_buffers.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

// kCanonical[upper][byte]: `byte` in the case it takes at the start of a name or after a
// hyphen (upper = 1) or elsewhere (upper = 0); 0 for bytes a name cannot hold.
constexpr std::array<std::array<char, 256>, 2> kCanonical = [] {
  std::array<std::array<char, 256>, 2> table{};
  for (int c = 0; c < 256; ++c) {
    if (!kTokenChars[static_cast<std::size_t>(c)]) continue;
    char byte = static_cast<char>(c);
    table[0][static_cast<std::size_t>(c)] = AsciiLower(byte);
    table[1][static_cast<std::size_t>(c)] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : byte;
  }
  return table;
}();

// Writes `length` bytes of `name` to `out` in canonical case, in one pass (this runs for
// every header name set). False when `name` is not a token; `out` is then partly written.
bool WriteCanonical(const char* name, std::size_t length, char* out) {
  std::size_t upper = 1;
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    char canonical = kCanonical[upper][byte];
    if (canonical == 0) return false;
    out[i] = canonical;
    upper = byte == '-' ? 1 : 0;
  }
  return length != 0;
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  if (!WriteCanonical(name.data(), name.size(), canonical.data())) canonical.assign(name);
  return canonical;
}

HeaderMap::Span HeaderMap::Store(std::string_view text) {
  // std::string::append copes with `text` lying inside arena_ itself.
  Span span{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())};
  arena_.append(text);
  return span;
}

HeaderMap::Span HeaderMap::StoreCanonicalName(std::string_view name) {
  // `name` never lies in the arena here (Add copies such names first).
  Span span = Store(name);
  char* stored = arena_.data() + span.offset;
  if (!WriteCanonical(name.data(), name.size(), stored)) {
    std::copy(name.begin(), name.end(), stored);  // not a token: kept as it came
  }
  return span;
}

std::size_t HeaderMap::Find(std::string_view name, std::size_t from) const {
  for (std::size_t i = from; i < entries_.size(); ++i) {
    if (EqualsIgnoreCase(Text(entries_[i].name), name)) return i;
  }
  return entries_.size();
}

void HeaderMap::Clear() {
  arena_.clear();
  entries_.clear();
}

void HeaderMap::TrimStorage(const SpareBounds& bounds) { KeepWithin(bounds, arena_, entries_); }

void HeaderMap::Set(std::string_view name, std::string_view value) {
  std::size_t found = Find(name);
  if (found == entries_.size()) {
    Add(name, value);
    return;
  }
  entries_[found].value = Store(value);  // the old bytes stay unused until Clear
  // A name set again holds one value only.
  for (std::size_t i = Find(name, found + 1); i < entries_.size(); i = Find(name, i)) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  // Storing the name may move the arena; a value read from this map would then dangle.
  if (InArena(name) || InArena(value)) {
    std::string name_copy(name), value_copy(value);
    Add(name_copy, value_copy);
    return;
  }
  Span stored_name = StoreCanonicalName(name);
  entries_.push_back({stored_name, Store(value)});
}

bool HeaderMap::InArena(std::string_view text) const {
  std::less<const char*> before;
  return !text.empty() && !before(text.data(), arena_.data()) &&
         before(text.data(), arena_.data() + arena_.size());
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualsIgnoreCase(Text(e.name), name); });
}

std::optional<std::string_view> HeaderMap::Get(std::string_view name) const {
  std::size_t found = Find(name);
  if (found == entries_.size()) return std::nullopt;
  return Text(entries_[found].value);
}

}  // namespace http
