// Fuzzes ParseAcceptEncoding and ChooseCoding. The weights must match a plain reading of the
// RFC 9110 12.5.3 grammar that splits the field into pieces, and the choice must be an
// available coding of the highest weight, or identity.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/files/coding/content_coding.hpp"

namespace {

using http::AcceptedCodings;
using http::ContentCoding;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// "q=" qvalue in thousandths, or nullopt.
std::optional<int> Weight(std::string_view text) {
  // The length test guarantees a character at value[0]; a bare "q=" is refused here.
  if (text.size() < 3 || (text[0] != 'q' && text[0] != 'Q') || text[1] != '=') return {};
  const std::string_view value = text.substr(2);
  if (value[0] != '0' && value[0] != '1') return {};
  if (value.size() == 1) return value[0] == '1' ? 1000 : 0;
  // Five characters are one digit, the point and three decimals. A trailing point passes, so "0."
  // is 0 and "1." is 1000.
  if (value[1] != '.' || value.size() > 5) return {};
  std::string decimals(value.substr(2));
  for (char c : decimals) {
    // After a leading 1 only zeros may follow, which caps the weight at 1000.
    if (c < '0' || c > '9' || (value[0] == '1' && c != '0')) return {};
  }
  // Padding on the right turns the decimals into thousandths: "0.05" gives "05", then "050", then
  // 50.
  decimals.resize(3, '0');
  return (value[0] == '1' ? 1000 : 0) + std::atoi(decimals.c_str());
}

// Weights of br, zstd, gzip, identity; nullopt when the field is malformed.
std::optional<std::array<int, 4>> Reference(std::string_view field) {
  // -1 marks a coding the field does not name, which must stay distinct from an explicit weight of
  // 0.
  std::array<int, 6> listed{-1, -1, -1, -1, -1, -1};  // br zstd gzip identity * other
  while (true) {
    const std::size_t comma = field.find(',');
    const std::string_view piece = Trim(field.substr(0, comma));
    // Empty list elements are skipped, so ",,gzip" reads like "gzip" and an empty field is
    // well-formed.
    if (!piece.empty()) {
      const std::size_t semicolon = piece.find(';');
      const std::string_view name = Trim(piece.substr(0, semicolon));
      if (!IsToken(name)) return {};
      int weight = 1000;
      if (semicolon != std::string_view::npos) {
        // Everything after the first semicolon must be one weight: "gzip;q=1;x" passes "q=1;x" to
        // Weight, which refuses it and with it the whole field.
        const std::optional<int> parsed = Weight(Trim(piece.substr(semicolon + 1)));
        if (!parsed) return {};
        weight = *parsed;
      }
      const std::string lower = Lower(name);
      const std::size_t index = lower == "br"                          ? 0
                                : lower == "zstd"                      ? 1
                                : lower == "gzip" || lower == "x-gzip" ? 2
                                : lower == "identity"                  ? 3
                                : name == "*"                          ? 4
                                                                       : 5;
      // The first mention wins: "gzip;q=0.5, x-gzip" keeps 500, since both names share index 2.
      if (listed[index] < 0) listed[index] = weight;
    }
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  std::array<int, 4> weights{};
  // A coding not named takes the weight of "*", or 0 without one: "*;q=0.3, br" gives br 1000 and
  // the other three 300.
  for (std::size_t i = 0; i < 4; ++i)
    weights[i] = listed[i] >= 0 ? listed[i] : std::max(listed[4], 0);
  // Identity stays acceptable unless the field names it or "*". It gets the smallest nonzero
  // weight, so a coding listed at q=0.001 ties with it.
  if (listed[3] < 0 && listed[4] < 0) weights[3] = 1;
  return weights;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte is the set of available codings; the rest is the field value.
  const auto available = static_cast<http::CodingSet>(data[0] & http::kAllEncodings);
  const std::string_view field(reinterpret_cast<const char*>(data + 1), size - 1);
  const AcceptedCodings accepted = http::ParseAcceptEncoding(field);

  // A malformed field must parse as identity alone at full weight.
  const std::array<int, 4> expected = Reference(field).value_or(std::array<int, 4>{0, 0, 0, 1000});
  for (std::size_t i = 0; i < 4; ++i) {
    if (accepted.weight[i] != expected[i]) {
      std::fprintf(stderr, "coding %zu: weight %d, the grammar says %d\n", i, accepted.weight[i],
                   expected[i]);
      std::abort();
    }
  }

  const ContentCoding chosen = http::ChooseCoding(accepted, available);
  // With nothing available, identity is the only answer, even when the field gives it weight 0.
  if (http::ChooseCoding(accepted, 0) != ContentCoding::kIdentity) std::abort();
  if (chosen != ContentCoding::kIdentity) {
    if ((available & http::Bit(chosen)) == 0 || accepted.Weight(chosen) == 0) std::abort();
    if (accepted.Weight(chosen) < accepted.Weight(ContentCoding::kIdentity)) std::abort();
  }
  for (ContentCoding other : {ContentCoding::kBrotli, ContentCoding::kZstd, ContentCoding::kGzip}) {
    if ((available & http::Bit(other)) == 0) continue;
    if (accepted.Weight(other) > accepted.Weight(chosen) && chosen != ContentCoding::kIdentity) {
      std::abort();
    }
    // Identity may be chosen only if it strictly outweighs each available coding of nonzero
    // weight; a tie must go to the coding. When the available codings all weigh 0, identity is
    // permitted even at weight 0 itself.
    if (chosen == ContentCoding::kIdentity && accepted.Weight(other) > 0 &&
        accepted.Weight(other) >= accepted.Weight(ContentCoding::kIdentity)) {
      std::abort();
    }
  }
  return 0;
}
