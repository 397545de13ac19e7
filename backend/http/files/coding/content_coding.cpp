/*
 * Turns an Accept-Encoding value into one weight per coding and picks the coding to answer with.
 * ParseAcceptEncoding walks the value entry by entry: Classify maps a name to a slot, and
 * ReadWeight moves the shared position past the weight. Only after the last entry are "*" and the
 * identity default spread over the slots left unlisted, so the order of entries does not matter
 * for them. ChooseCoding then works from those weights and a set of codings alone.
 */
#include "http/files/coding/content_coding.hpp"

#include <cstddef>

#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

constexpr std::size_t Index(ContentCoding coding) { return static_cast<std::size_t>(coding); }

// What an entry's name stands for: a coding (its index in kCodingTable), "*" or something
// this server does not send.
constexpr std::size_t kAny = kContentCodings;
constexpr std::size_t kOther = kContentCodings + 1;
constexpr std::size_t kEntries = kContentCodings + 1;  // Without kOther.

std::size_t Classify(std::string_view name) {
  if (name == "*") return kAny;
  for (const CodingRow& row : kCodingTable) {
    if (EqualsIgnoreCase(name, row.token) ||
        (!row.alias.empty() && EqualsIgnoreCase(name, row.alias))) {
      return Index(row.coding);
    }
  }
  return kOther;
}

// Reads a weight "q=" qvalue at `pos` (RFC 9110 12.4.2), in thousandths; -1 when malformed.
int ReadWeight(std::string_view text, std::size_t& pos) {
  if (pos + 2 >= text.size() || AsciiLower(text[pos]) != 'q' || text[pos + 1] != '=') return -1;
  pos += 2;
  const char unit = text[pos++];
  if (unit != '0' && unit != '1') return -1;
  int value = unit == '1' ? 1000 : 0;
  // Stops at the first character it cannot use; the caller refuses whatever is neither a space nor
  // a comma there, so "q=0x" fails in ParseAcceptEncoding.
  if (pos == text.size() || text[pos] != '.') return value;
  ++pos;
  for (int scale = 100, digits = 0; pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
       ++pos, ++digits, scale /= 10) {
    // "0.25" adds 200 and then 50. A unit of 1 takes only zeros after it, which keeps the result
    // within 1000.
    if (digits == 3 || (unit == '1' && text[pos] != '0')) return -1;
    value += (text[pos] - '0') * scale;
  }
  return value;
}

constexpr AcceptedCodings IdentityOnly() {
  AcceptedCodings only;
  only.weight[Index(ContentCoding::kIdentity)] = 1000;
  return only;
}

}  // namespace

AcceptedCodings ParseAcceptEncoding(std::optional<std::string_view> field) {
  if (!field) return IdentityOnly();
  const std::string_view text = *field;
  std::array<int, kEntries> listed;  // Weight per entry; -1 while not listed.
  listed.fill(-1);
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && (IsOws(text[pos]) || text[pos] == ',')) ++pos;
    if (pos == text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && IsTokenChar(text[pos])) ++pos;
    // An entry without a name, such as ";q=1", ends here; otherwise each pass consumes a
    // character, so the loop terminates.
    if (pos == start) return IdentityOnly();
    const std::size_t entry = Classify(text.substr(start, pos - start));
    while (pos < text.size() && IsOws(text[pos])) ++pos;
    int weight = 1000;
    if (pos < text.size() && text[pos] == ';') {
      ++pos;
      while (pos < text.size() && IsOws(text[pos])) ++pos;
      weight = ReadWeight(text, pos);
      if (weight < 0) return IdentityOnly();
      while (pos < text.size() && IsOws(text[pos])) ++pos;
    }
    if (pos < text.size() && text[pos] != ',') return IdentityOnly();
    // kOther lies past the end of `listed` and must be ruled out before indexing.
    if (entry != kOther && listed[entry] < 0) {
      listed[entry] = weight;
    }
  }

  const int any = listed[kAny];
  AcceptedCodings accepted;
  for (std::size_t i = 0; i < kContentCodings; ++i) {
    // "gzip;q=0.5, *;q=0.1" gives gzip 500 and the other codings, identity included, 100.
    const int weight = listed[i] >= 0 ? listed[i] : any >= 0 ? any : 0;
    accepted.weight[i] = static_cast<std::uint16_t>(weight);
  }
  // Identity is acceptable by default, but below every coding the client lists.
  if (listed[Index(ContentCoding::kIdentity)] < 0 && any < 0) {
    // A coding listed at "q=0.001" also weighs 1; ChooseCoding settles that tie against identity.
    accepted.weight[Index(ContentCoding::kIdentity)] = 1;
  }
  return accepted;
}

ContentCoding ChooseCoding(const AcceptedCodings& accepted, CodingSet available) {
  ContentCoding best = ContentCoding::kIdentity;
  std::uint16_t best_weight = 0;
  for (const CodingRow& row : kCodingTable) {
    const ContentCoding coding = row.coding;
    if ((available & Bit(coding)) != 0 && accepted.Weight(coding) > best_weight) {
      best = coding;
      best_weight = accepted.Weight(coding);
    }
  }
  // `available` may lack identity's bit, as kAllEncodings does, so identity is compared
  // separately.
  return accepted.Weight(ContentCoding::kIdentity) > best_weight ? ContentCoding::kIdentity : best;
}

}  // namespace http
