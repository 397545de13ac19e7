/*
 * Guesses a Content-Type from a resource's leading bytes. SniffContentType cuts the input to
 * kSniffLength and runs its checks in a fixed order: markup and PDF, text marks, images, audio and
 * video, fonts, archives. The first check with a non-empty answer wins, so an empty view means "no
 * match" between the helpers. Formats with a fixed prefix sit in Signature tables, while MP4, WebM
 * and untagged MP3 need code that follows their structure. Data that nothing recognises is split
 * into plain text or octet-stream by its control bytes. No state is kept, and the results view
 * string literals, so they outlive the input.
 */
#include "http/files/kind/mime_sniff.hpp"

#include <cstddef>
#include <cstdint>

namespace http {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// A byte pattern compared under a mask (mask 0x00 makes a byte a wildcard). An empty mask
// compares every byte exactly.
struct Signature {
  // A pattern holding a NUL needs the sv suffix, as a plain literal would be cut at its first NUL.
  std::string_view pattern;
  // When not empty, as long as the pattern, since Matches indexes both alike. Where a mask byte is
  // zero the pattern byte must be zero too: only the data is masked before the comparison.
  std::string_view mask;
  std::string_view type;
};

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may hold
// them. Bytes from 0x7F up do not count either, so UTF-8 text is not taken for binary.
bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Returns data.size() when all of it is whitespace or it is empty, which is still a valid position
// for substr.
std::size_t SkipWhitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespaceByte(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

bool Matches(std::string_view data, const Signature& signature) {
  const std::string_view pattern = signature.pattern;
  // Wildcard bytes must be present as well: the WebP signature needs 14 bytes of data although
  // four of them may be anything.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto mask = signature.mask.empty() ? 0xFF : static_cast<unsigned char>(signature.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

template <std::size_t N>
std::string_view MatchTable(std::string_view data, const Signature (&table)[N]) {
  for (const Signature& signature : table) {
    if (Matches(data, signature)) return signature.type;
  }
  return {};
}

// HTML openers, upper case; letters compare case-insensitively (the 0xDF mask of the
// standard's table). Each must be followed by a tag-terminating byte (space or '>').
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

// The terminating byte keeps short tags from matching longer names: "<a href" matches "<A", but
// "<abbr>" does not, as "b" follows.
bool MatchesHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() <= tag.size()) return false;  // The terminating byte is required.
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const unsigned char want = static_cast<unsigned char>(tag[i]);
    const bool letter = want >= 'A' && want <= 'Z';
    // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). Only letters may be masked: "<" (0x3C)
    // would become 0x1C and never match.
    if ((letter ? (c & 0xDF) : c) != want) return false;
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

std::string_view MatchScriptable(std::string_view data) {
  const std::string_view trimmed = data.substr(SkipWhitespace(data));
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(trimmed, tag)) return kHtml;
  }
  if (trimmed.starts_with("<?xml")) return kXml;
  // Tested on the untrimmed data: unlike the markup above, a PDF must start at the very first
  // byte.
  if (data.starts_with("%PDF-")) return "application/pdf";
  return {};
}

// The zero-masked tails make each byte order mark need four bytes of data, so a file holding just
// FF FE falls through to the plain text default.
constexpr Signature kTextSignatures[] = {
    {"%!PS-Adobe-", {}, "application/postscript"},
    {"\xFE\xFF\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\0"sv, "\xFF\xFF\xFF\0"sv, "text/plain; charset=utf-8"},
};

constexpr Signature kImageSignatures[] = {
    {"\0\0\1\0"sv, {}, "image/x-icon"},
    {"\0\0\2\0"sv, {}, "image/x-icon"},
    {"BM", {}, "image/bmp"},
    {"GIF87a", {}, "image/gif"},
    {"GIF89a", {}, "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n", {}, "image/png"},
    {"\xFF\xD8\xFF", {}, "image/jpeg"},
};

// Leaves bytes 4 to 7, the chunk's size, out of the comparison. RIFF and FORM files share this
// layout, and the four letters at byte 8 tell their kinds apart.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

constexpr Signature kAudioVideoSignatures[] = {
    {"FORM\0\0\0\0AIFF"sv, kRiffMask, "audio/aiff"},
    {"ID3", {}, "audio/mpeg"},
    {"OggS\0"sv, {}, "application/ogg"},
    {"MThd\0\0\0\x06"sv, {}, "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, kRiffMask, "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, kRiffMask, "audio/wave"},
};

constexpr Signature kFontSignatures[] = {
    // Embedded OpenType: "LP" after a 34-byte header of arbitrary content.
    {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\0\1\0\0"sv, {}, "font/ttf"},
    {"OTTO", {}, "font/otf"},
    {"ttcf", {}, "font/collection"},
    {"wOFF", {}, "font/woff"},
    {"wOF2", {}, "font/woff2"},
};

constexpr Signature kArchiveSignatures[] = {
    {"\x1F\x8B\x08", {}, "application/x-gzip"},
    {"PK\x03\x04", {}, "application/zip"},
    {"Rar!\x1A\x07\0"sv, {}, "application/x-rar-compressed"},
};

// The caller must ensure that data[at + 3] exists. Going through unsigned char keeps bytes from
// 0x80 up from being sign-extended into the higher bits.
std::uint32_t ReadBigEndian32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3]));
}

// An ISO BMFF 'ftyp' box, wholly inside `data`, naming an "mp4*" major or compatible brand.
bool IsMp4(std::string_view data) {
  // Twelve bytes cover the box size, "ftyp" and the major brand, so the fixed reads below stay in
  // bounds. With a box size of 24, the loop then looks at the brands at 16 and 20.
  if (data.size() < 12) return false;
  const std::uint32_t box_size = ReadBigEndian32(data, 0);
  if (box_size > data.size() || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Compatible brands follow the major brand and the minor version. box_size is a multiple
  // of 4 within data, so each 3-byte read stays in bounds.
  for (std::size_t at = 16; at < box_size; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Length of the EBML variable-length integer starting at data[at]: one more than the number
// of leading zero bits of its first byte, at most 8.
std::size_t EbmlVintLength(std::string_view data, std::size_t at) {
  const unsigned char first = static_cast<unsigned char>(data[at]);
  std::size_t length = 1;
  // A first byte of 0x84 gives 1; 0x40 has one leading zero bit and gives 2.
  for (unsigned mask = 0x80; length < 8 && length < data.size() && (first & mask) == 0;
       mask >>= 1) {
    ++length;
  }
  return length;
}

// An EBML header whose DocType element (ID 0x4282) within the first 38 bytes says "webm".
bool IsWebm(std::string_view data) {
  if (!data.starts_with("\x1A\x45\xDF\xA3")) return false;
  for (std::size_t at = 4; at + 1 < data.size() && at < 38; ++at) {
    if (data[at] != '\x42' || data[at + 1] != '\x82') continue;
    // Steps over the ID to the element's size, whose own length must be skipped to reach the
    // value. In 42 82 84 "webm" the size 84 takes one byte, so the value starts right after it.
    at += 2;
    if (at >= data.size()) return false;
    std::size_t value = at + EbmlVintLength(data, at);
    // The value may be preceded by zero padding.
    while (value < data.size() && data[value] == '\0') ++value;
    // The size's length can carry `value` past the end, where substr would throw, so the bound is
    // tested first.
    if (value <= data.size() && data.substr(value).starts_with("webm")) return true;
  }
  return false;
}

// Fields of one frame header: `version` is the raw two-bit code, `bitrate` is in bits per second,
// `sample_rate` in hertz, and `padding` is 0 or 1 byte.
struct Mp3Frame {
  std::uint32_t version;
  std::uint32_t bitrate;
  std::uint32_t sample_rate;
  std::uint32_t padding;
};

// An MPEG audio Layer III frame header at data[at].
bool MatchesMp3Header(std::string_view data, std::size_t at) {
  // Testing `at` first keeps the unsigned subtraction from wrapping.
  if (at > data.size() || data.size() - at < 4) return false;
  const auto b1 = static_cast<unsigned char>(data[at + 1]);
  const auto b2 = static_cast<unsigned char>(data[at + 2]);
  if (static_cast<unsigned char>(data[at]) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  const unsigned layer = (b1 & 0x06) >> 1;
  if (layer != 1) return false;  // 1 is Layer III; 0 is reserved.
  if ((b2 & 0xF0) >> 4 == 15) return false;
  if ((b2 & 0x0C) >> 2 == 3) return false;
  return true;
}

// Call only after MatchesMp3Header has accepted the same offset, which guarantees that the bytes
// read here exist.
Mp3Frame ParseMp3Frame(std::string_view data, std::size_t at) {
  static constexpr std::uint32_t kMpeg1Rates[16] = {0,      32000,  40000,  48000,  56000,  64000,
                                                    80000,  96000,  112000, 128000, 160000, 192000,
                                                    224000, 256000, 320000, 0};
  static constexpr std::uint32_t kMpeg2Rates[16] = {0,      8000,   16000,  24000, 32000, 40000,
                                                    48000,  56000,  64000,  80000, 96000, 112000,
                                                    128000, 144000, 160000, 0};
  static constexpr std::uint32_t kSampleRates[4] = {44100, 48000, 32000, 0};
  const auto b1 = static_cast<unsigned char>(data[at + 1]);
  const auto b2 = static_cast<unsigned char>(data[at + 2]);
  Mp3Frame frame;
  frame.version = (b1 & 0x18) >> 3;
  const unsigned bitrate_index = (b2 & 0xF0) >> 4;
  frame.bitrate =
      (frame.version & 1) != 0 ? kMpeg1Rates[bitrate_index] : kMpeg2Rates[bitrate_index];
  frame.sample_rate = kSampleRates[(b2 & 0x0C) >> 2];
  frame.padding = (b2 & 0x02) >> 1;
  return frame;
}

// Two consecutive Layer III frame headers, the second where the first frame's size says.
bool IsMp3WithoutId3(std::string_view data) {
  if (!MatchesMp3Header(data, 0)) return false;
  const Mp3Frame frame = ParseMp3Frame(data, 0);
  if (frame.sample_rate == 0) return false;
  const std::uint32_t scale = frame.version == 1 ? 72 : 144;
  // FF FB 90 64 gives 128000 * 144 / 44100 = 417 with no padding, so the next header is expected
  // at byte 417.
  const std::size_t frame_size = frame.bitrate * scale / frame.sample_rate + frame.padding;
  // A bitrate index of 0 passes the header check but yields a size of 0 or 1, which would compare
  // the header with itself or its neighbour; it is refused here.
  if (frame_size < 4 || frame_size > data.size()) return false;
  return MatchesMp3Header(data, frame_size);
}

std::string_view MatchAudioVideo(std::string_view data) {
  if (std::string_view type = MatchTable(data, kAudioVideoSignatures); !type.empty()) return type;
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  if (IsMp3WithoutId3(data)) return "audio/mpeg";
  return {};
}

}  // namespace

std::string_view SniffContentType(std::string_view head) {
  const std::string_view data = head.substr(0, kSniffLength);
  std::string_view type = MatchScriptable(data);
  if (type.empty()) type = MatchTable(data, kTextSignatures);
  if (type.empty()) type = MatchTable(data, kImageSignatures);
  if (type.empty()) type = MatchAudioVideo(data);
  if (type.empty()) type = MatchTable(data, kFontSignatures);
  if (type.empty()) type = MatchTable(data, kArchiveSignatures);
  if (!type.empty()) return type;
  // Reached by empty input too, which has no binary byte and so becomes plain text. A single NUL
  // is enough for octet-stream.
  for (char c : data) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) return kOctetStream;
  }
  return kTextPlain;
}

}  // namespace http
