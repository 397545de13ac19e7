#include "http/response/header_map.hpp"

#include <algorithm>

namespace http {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
      })) {
    return canonical;
  }
  bool upper = true;
  for (char& c : canonical) {
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return canonical;
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
  std::string canonical = CanonicalHeaderName(name);
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return f.first == canonical; });
  if (it == fields_.end()) {
    fields_.emplace_back(std::move(canonical), value);
    return;
  }
  it->second.assign(value);
  // A name set again holds one value only.
  fields_.erase(std::remove_if(std::next(it), fields_.end(),
                               [&](const Field& f) { return f.first == canonical; }),
                fields_.end());
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(CanonicalHeaderName(name), value);
}

void HeaderMap::Del(std::string_view name) {
  std::string canonical = CanonicalHeaderName(name);
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return f.first == canonical; }),
                fields_.end());
}

const std::string* HeaderMap::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (NamesEqual(f.first, name)) return &f.second;
  }
  return nullptr;
}

}  // namespace http
