/*
 * Scans the field index in arrival order and releases large storage; the scans run only after Find
 * or Count has seen the name's bit in present_.
 */
#include "http/request/request_headers.hpp"

#include "http/request/request_bounds.hpp"

namespace http {

void RequestHeaders::Clear() {
  arena_.clear();
  entries_.clear();
  present_.reset();
}

std::optional<std::string_view> RequestHeaders::FindPresent(Field known) const {
  for (const Entry& e : entries_) {
    if (e.known == known) return ValueOf(e);
  }
  return std::nullopt;
}

std::size_t RequestHeaders::CountPresent(Field known) const {
  std::size_t count = 0;
  for (const Entry& e : entries_) count += e.known == known ? 1 : 0;
  return count;
}

void RequestHeaders::ShrinkIfLarge() {
  if (arena_.capacity() <= kRetainedHeaderBytes && entries_.capacity() <= kRetainedHeaderFields) {
    return;
  }
  // The fields go with their storage: none is left to be found.
  std::string().swap(arena_);
  // Swapping with an empty temporary frees the memory, whereas clear() would keep the capacity.
  std::vector<Entry>().swap(entries_);
  present_.reset();
}

}  // namespace http
