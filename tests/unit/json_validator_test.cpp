/*
 * Feeds JSON documents to a StreamValidator and checks its status, the bytes it consumed and the
 * kind of the first value. Run drives one fresh validator through a list of chunks and then
 * Finish; RunWhole passes a single chunk, and ExpectSplitInvariant replays a document cut at
 * different places against that result. Two shared tables, one of accepted and one of rejected
 * documents, supply both the direct tests and the split test, so a new row is covered by both.
 * Tests that look at the state before end of input, or after a decision, call Feed and Finish
 * themselves.
 */
#include "json/json_validator.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;
using Status = StreamValidator::Status;

// What one complete feed ends with, so that differently chunked runs can be compared field by
// field.
struct Outcome {
  Status status;
  std::size_t consumed;  // meaningful only when complete
  // Empty when no byte that can start a value was reached, as with blank input.
  std::optional<ValueKind> kind;
};

// Feeds the chunks in order, then declares end of input. Also checks the contract every
// split must honour: no chunk is over-consumed, and nothing is consumed once decided.
Outcome Run(const std::vector<std::string_view>& chunks) {
  StreamValidator v;
  std::size_t consumed = 0;
  for (std::string_view chunk : chunks) {
    // Read before Feed, because the chunk that brings the decision may itself be partly consumed;
    // only the chunks after it must return 0.
    const bool decided = v.status() != Status::kNeedMore;
    const std::size_t n = v.Feed(chunk);
    EXPECT_LE(n, chunk.size());
    if (decided) {
      EXPECT_EQ(n, 0u);
    }
    consumed += n;
  }
  // Finish may settle only a validator that still wants input: "12" turns complete and "[1"
  // invalid. A status reached earlier has to survive the call.
  const Status before_finish = v.status();
  v.Finish();
  if (before_finish != Status::kNeedMore) {
    EXPECT_EQ(v.status(), before_finish);
  }
  return {v.status(), consumed, v.kind()};
}

// Since Run ends with Finish, an unfinished document is expected back as kInvalid, not kNeedMore.
Outcome RunWhole(std::string_view doc) { return Run({doc}); }

// Every two-way split and the byte-by-byte feed must decide exactly like the whole feed.
void ExpectSplitInvariant(std::string_view doc) {
  const Outcome whole = RunWhole(doc);
  const auto same = [&](const Outcome& got, const std::string& how) {
    EXPECT_EQ(got.status, whole.status) << how;
    EXPECT_EQ(got.kind, whole.kind) << how;
    // The count is compared only for complete documents; for rejected ones it may depend on the
    // chunking.
    if (whole.status == Status::kComplete) {
      EXPECT_EQ(got.consumed, whole.consumed) << how;
    }
  };
  // Both ends are included, so k = 0 and k = size put an empty chunk first or last, which must
  // change nothing.
  for (std::size_t k = 0; k <= doc.size(); ++k) {
    same(Run({doc.substr(0, k), doc.substr(k)}), "split at " + std::to_string(k));
  }
  // An empty document gives an empty list here, so Finish is then called with no Feed before it.
  std::vector<std::string_view> bytes;
  for (std::size_t k = 0; k < doc.size(); ++k) bytes.push_back(doc.substr(k, 1));
  same(Run(bytes), "byte by byte");
}

// The largest size_t, which no real document length can equal, so it can serve as a marker.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);  // the whole document

struct ValidCase {
  std::string doc;
  ValueKind kind;
  std::size_t consumed = kAll;  // bytes up to the end of the first value
};

const std::vector<ValidCase>& ValidCases() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends. A row without a count must be consumed whole. In the second row, four whitespace
  // bytes, the brace, four more and the closing brace make 10; the trailing space is left over.
  // The s suffix keeps a NUL byte inside a row, where a plain literal would end at it.
  static const auto* cases = new std::vector<ValidCase>{
      // Objects and arrays, with whitespace everywhere the grammar allows it.
      {"{}", ValueKind::kObject},
      {" \t\r\n{ \t\r\n} ", ValueKind::kObject, 10},
      {R"({"a":1})", ValueKind::kObject},
      {R"( { "a" : [ 1 , 2 ] , "b" : { } , "" : "" } )", ValueKind::kObject, 42},
      {R"({"a":{"b":{"c":[{"d":null}]}}})", ValueKind::kObject},
      {R"({"dup":1,"dup":2})", ValueKind::kObject},
      {"[]", ValueKind::kArray},
      {"[ ]", ValueKind::kArray},
      {R"([1,"a",true,false,null,{},[],-0.5e+3,[[]],{"k":[]}])", ValueKind::kArray},
      // Strings: every escape, hex digits in either case, DEL, UTF-8 at each length boundary.
      {R"("")", ValueKind::kString},
      {R"("\" \\ \/ \b \f \n \r \t \u0041 \uABCD \uabcd \uFfFf")", ValueKind::kString},
      {"\"\x7f\"", ValueKind::kString},
      {"\"\xC2\x80\"", ValueKind::kString},          // U+0080
      {"\"\xDF\xBF\"", ValueKind::kString},          // U+07FF
      {"\"\xE0\xA0\x80\"", ValueKind::kString},      // U+0800
      {"\"\xED\x9F\xBF\"", ValueKind::kString},      // U+D7FF
      {"\"\xEE\x80\x80\"", ValueKind::kString},      // U+E000
      {"\"\xEF\xBF\xBF\"", ValueKind::kString},      // U+FFFF
      {"\"\xF0\x90\x80\x80\"", ValueKind::kString},  // U+10000
      {"\"\xF4\x8F\xBF\xBF\"", ValueKind::kString},  // U+10FFFF
      {"{\"k\xC3\xA9y\":\"\xF0\x9F\x98\x80\"}", ValueKind::kObject},
      // Lone and mismatched surrogate escapes are grammatical.
      {R"("\ud800")", ValueKind::kString},
      {R"("\uDFFF\uD800")", ValueKind::kString},
      {R"({"\udc00":"\ud83d x"})", ValueKind::kObject},
      // Numbers, including magnitudes no machine type holds.
      {"0", ValueKind::kNumber},
      {"-0", ValueKind::kNumber},
      {"7", ValueKind::kNumber},
      {"-123", ValueKind::kNumber},
      {"0.5", ValueKind::kNumber},
      {"-0.0", ValueKind::kNumber},
      {"1e5", ValueKind::kNumber},
      {"1E5", ValueKind::kNumber},
      {"1e+5", ValueKind::kNumber},
      {"1e-05", ValueKind::kNumber},
      {"0e0", ValueKind::kNumber},
      {"-1.5E-10", ValueKind::kNumber},
      {"1" + std::string(400, '0'), ValueKind::kNumber},
      {"-" + std::string(300, '9') + "." + std::string(300, '1') + "e99999999999999999999999",
       ValueKind::kNumber},
      {"[1e99999999999999999999,-1e-99999999999999999999]", ValueKind::kArray},
      // Literals.
      {"true", ValueKind::kTrue},
      {"false", ValueKind::kFalse},
      {" \n null", ValueKind::kNull},
      // What follows the first value is neither consumed nor examined.
      {"12x", ValueKind::kNumber, 2},
      {"1 2", ValueKind::kNumber, 1},
      {"0]", ValueKind::kNumber, 1},
      {"-0.5e+3,", ValueKind::kNumber, 7},
      {"1.5.3", ValueKind::kNumber, 3},
      {"nullx", ValueKind::kNull, 4},
      {"true}", ValueKind::kTrue, 4},
      {"falsey", ValueKind::kFalse, 5},
      {"{}garbage", ValueKind::kObject, 2},
      {"[]]", ValueKind::kArray, 2},
      {"[1] [2]", ValueKind::kArray, 3},
      {R"("a""b")", ValueKind::kString, 3},
      {"{}\xFF\xC0\x00"s, ValueKind::kObject, 2},
      {"\"\"\n", ValueKind::kString, 2},
  };
  return *cases;
}

const std::vector<std::string>& InvalidCases() {
  // Some rows fail on a byte during Feed, others only at Finish because they stop too early. Bytes
  // after a finished top-level value are ignored, so a bad tail needs a container to be rejected:
  // "1.5.3" is complete after 3 bytes, while "[1.5.3]" belongs here.
  static const auto* cases = new std::vector<std::string>{
      // Nothing, or nothing that can start a value.
      "", "   ", " \t\r\n", "\v1", "\f1", "\xEF\xBB\xBF{}", "\xC2\xA0{}", "\x80", "]", "}", ",",
      ":", "'a'", "+1", ".5", "x",
      // Object shapes.
      "{,}", R"({"a":1,})", R"({"a" 1})", R"({"a"})", R"({"a":})", R"({a:1})", R"({'a':1})",
      "{1:2}", "{null:1}", R"({"a":1 "b":2})", R"({"a":1,,"b":2})", R"({:1})", R"({"a"::1})",
      R"({"a":1])", R"({"a",1})",
      // Array shapes.
      "[1,]", "[,1]", "[,]", "[1 2]", "[1,,2]", "[}", "[1}", R"(["a":1])", "[[]", "[{]}",
      // Literals.
      "nul", "tru", "fals", "nulL", "True", "NULL", "nan", "NaN", "Infinity", "-Infinity",
      "undefined", "[nul]", "[truee]", "[nullx]",
      // Numbers.
      "-", "-a", "01", "-01", "00", "1.", "1.e5", "1.a", "-.5", "1e", "1e+", "1E-", "1ea", "1e+a",
      "[01]", "[1.]", "[-]", "[1e]", "[.5]", "[+1]", "[1.5.3]", "[0x10]", "[--1]",
      // Strings: escapes and control characters.
      "\"abc", R"("\x")", R"("\U0041")", R"("\'")", R"("\u12")", R"("\u123")", R"("\u12g4")",
      R"("\u")", R"("\)", R"("\")", "\"a\tb\"", "\"\n\"", "\"\0\""s, "\"\x1f\"", "\"a\rb\"",
      // Strings: malformed UTF-8.
      "\"\x80\"", "\"\xBF\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x80\xAF\"",
      "\"\xE0\x9F\xBF\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xF8\x88\x80\x80\x80\"", "\"\xFE\"",
      "\"\xFF\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xF0\x9F\x98\"", "\"\xC3\xC3\xA9\"",
      "\"\xE2\x82\xAC\xAC\"", "\"\xC3", "{\"\xC3\xA9\xFF\":1}",
      // Truncated documents.
      R"({"a":1)", R"({"a":)", R"({"a")", R"({"a)", "{", "[1,2", "[", R"(["\u00)", "[\"\xC3", "[1",
      "[-", "[0.", "[tru"};
  return *cases;
}

TEST(JsonValidatorTest, AcceptsValidDocuments) {
  for (const ValidCase& c : ValidCases()) {
    SCOPED_TRACE(c.doc);
    const Outcome got = RunWhole(c.doc);
    EXPECT_EQ(got.status, Status::kComplete);
    EXPECT_EQ(got.consumed, c.consumed == kAll ? c.doc.size() : c.consumed);
    EXPECT_EQ(got.kind, c.kind);
  }
}

TEST(JsonValidatorTest, RejectsInvalidDocuments) {
  for (const std::string& doc : InvalidCases()) {
    SCOPED_TRACE(doc);
    // Only the status is checked, as the consumed count has no meaning for a rejected document.
    EXPECT_EQ(RunWhole(doc).status, Status::kInvalid);
  }
}

TEST(JsonValidatorTest, EverySplitDecidesLikeTheWholeFeed) {
  for (const ValidCase& c : ValidCases()) {
    SCOPED_TRACE(c.doc);
    // A document of n bytes is fed whole n + 2 times or more, so the work grows with the square of
    // its length; keep table rows short.
    ExpectSplitInvariant(c.doc);
  }
  for (const std::string& doc : InvalidCases()) {
    SCOPED_TRACE(doc);
    ExpectSplitInvariant(doc);
  }
}

TEST(JsonValidatorTest, EveryProperPrefixOfAnObjectIsInvalid) {
  // The root has to be a container: it closes only with its last byte, whereas a number such as 12
  // has the valid prefix 1. The multi-byte characters and escapes make some cuts fall inside them.
  const std::string doc =
      "{\"k\xC3\xA9y\": [1, -2.5e+3, 0, true, false, null, {\"n\": {}}, [],"
      " \"\\u00e9\\ud83d\\ude00 \\\" \xF0\x9F\x98\x80\"], \"\": \"\"}";
  // Without this check, a mistake in the document itself would make the prefixes fail for the
  // wrong reason and the test would still pass.
  ASSERT_EQ(RunWhole(doc).status, Status::kComplete);
  for (std::size_t k = 0; k < doc.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(RunWhole(std::string_view(doc).substr(0, k)).status, Status::kInvalid);
  }
}

TEST(JsonValidatorTest, KindIsKnownFromTheFirstByte) {
  struct Case {
    std::string prefix;
    std::optional<ValueKind> kind;
  };
  const std::vector<Case> cases = {
      {"{", ValueKind::kObject}, {" \r\n\t[", ValueKind::kArray}, {"\"", ValueKind::kString},
      {"-", ValueKind::kNumber}, {"0", ValueKind::kNumber},       {"9", ValueKind::kNumber},
      {"t", ValueKind::kTrue},   {"f", ValueKind::kFalse},        {"n", ValueKind::kNull},
      {"", std::nullopt},        {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    StreamValidator v;
    // Leading whitespace counts as consumed, so " \r\n\t[" returns 5.
    EXPECT_EQ(v.Feed(c.prefix), c.prefix.size());
    // Finish is not called, so even "0" and "9" stay open: more of the number could follow.
    EXPECT_EQ(v.status(), Status::kNeedMore);
    EXPECT_EQ(v.kind(), c.kind);
  }
}

TEST(JsonValidatorTest, KindSurvivesLaterInvalidity) {
  const std::vector<std::pair<std::string, std::optional<ValueKind>>> cases = {
      {"{,", ValueKind::kObject}, {"[1,]", ValueKind::kArray},     {"\"\x01", ValueKind::kString},
      {"-x", ValueKind::kNumber}, {"tx", ValueKind::kTrue},        {"nil", ValueKind::kNull},
      {"x{", std::nullopt},       {"\xEF\xBB\xBF{", std::nullopt},
  };
  for (const auto& [doc, kind] : cases) {
    SCOPED_TRACE(doc);
    StreamValidator v;
    // No Finish follows, so the rejection must come from a byte in the input. In "nil" the n sets
    // the kind and the i breaks the literal; in "x{" the later brace must not set a kind.
    v.Feed(doc);
    EXPECT_EQ(v.status(), Status::kInvalid);
    EXPECT_EQ(v.kind(), kind);
  }
}

TEST(JsonValidatorTest, DecidedValidatorIgnoresFurtherInput) {
  StreamValidator done;
  EXPECT_EQ(done.Feed("[1]"), 3u);
  EXPECT_EQ(done.Feed("[[["), 0u);
  done.Finish();
  EXPECT_EQ(done.status(), Status::kComplete);

  StreamValidator bad;
  // The comma is rejected at once, so "1]" must not be able to repair the array.
  bad.Feed("[,");
  EXPECT_EQ(bad.Feed("1]"), 0u);
  bad.Finish();
  EXPECT_EQ(bad.status(), Status::kInvalid);

  // A top-level number completed by Finish stays complete.
  StreamValidator number;
  // Both digits are consumed but the number is still open; Finish ends it, and the later "3" must
  // not extend it.
  EXPECT_EQ(number.Feed("12"), 2u);
  number.Finish();
  EXPECT_EQ(number.Feed("3"), 0u);
  EXPECT_EQ(number.status(), Status::kComplete);
}

TEST(JsonValidatorTest, DeepNestingNeedsNoRecursion) {
  constexpr std::size_t kArrays = 1'000'000;
  // Two million bytes nested a million deep, which would be likely to exhaust the call stack if
  // each level took a frame.
  const std::string arrays = std::string(kArrays, '[') + std::string(kArrays, ']');
  Outcome got = RunWhole(arrays);
  EXPECT_EQ(got.status, Status::kComplete);
  EXPECT_EQ(got.consumed, arrays.size());

  constexpr std::size_t kObjects = 10'000;
  std::string objects;
  // Each level adds five bytes and later one closer, so with the inner "{}" the text is 60,002
  // bytes long.
  for (std::size_t k = 0; k < kObjects; ++k) objects += R"({"a":)";
  objects += "{}" + std::string(kObjects, '}');
  got = RunWhole(objects);
  EXPECT_EQ(got.status, Status::kComplete);
  EXPECT_EQ(got.consumed, objects.size());

  // One closer short: still open at end of input.
  EXPECT_EQ(RunWhole(std::string_view(arrays).substr(0, arrays.size() - 1)).status,
            Status::kInvalid);
  // The innermost closer does not match its opener.
  std::string mismatched = arrays;
  // Openers fill indexes 0 to kArrays - 1, so this is the first closer.
  mismatched[kArrays] = '}';
  EXPECT_EQ(RunWhole(mismatched).status, Status::kInvalid);
  // Containers alternate past a 64-level word boundary; a wrong closer deep inside is caught.
  std::string mixed;
  // Every third level is an object. Because 64 is not a multiple of 3, the pattern shifts from one
  // 64-level word to the next, so a mix-up between words would show.
  for (int k = 0; k < 200; ++k) mixed += k % 3 == 0 ? R"({"k":)" : "[";
  std::string closers;
  // Closers run from the innermost level outwards. The index is signed so that the loop can end at
  // -1.
  for (int k = 199; k >= 0; --k) closers += k % 3 == 0 ? '}' : ']';
  EXPECT_EQ(RunWhole(mixed + "0" + closers).status, Status::kComplete);
  for (std::size_t k = 0; k < closers.size(); ++k) {
    std::string wrong = closers;
    // Flips one closer and leaves the others right, so closer k is wrong for the opener at level
    // 199 - k and each depth is tested alone.
    wrong[k] = wrong[k] == '}' ? ']' : '}';
    EXPECT_EQ(RunWhole(mixed + "0" + wrong).status, Status::kInvalid) << "closer " << k;
  }
}

}  // namespace
}  // namespace json
