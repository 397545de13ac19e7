#include "http/files/kind/mime_sniff.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace http {
namespace {

using namespace std::literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

struct SniffCase {
  const char* name;
  std::string head;
  std::string_view expected;
};

// MPEG-1 Layer III frame headers: 128 kbit/s at 44.1 kHz is a 417-byte frame, 112 kbit/s at
// 32 kHz with padding 505 bytes, 160 kbit/s at 44.1 kHz 522 bytes.
constexpr std::string_view kMp3Header417 = "\xFF\xFB\x90\x00"sv;
constexpr std::string_view kMp3Header505 = "\xFF\xFB\x8A\x00"sv;
constexpr std::string_view kMp3Header522 = "\xFF\xFB\xA0\x00"sv;

// Two frame headers, the second placed `second_at` bytes in.
std::string Mp3Frames(std::string_view header, std::size_t second_at) {
  std::string data(second_at, '\0');
  data.replace(0, header.size(), header);
  return data.append(header);
}

// ISO BMFF 'ftyp' box: declared size, major brand, minor version, compatible brands.
std::string FtypBox(std::uint32_t size, const std::string& brands) {
  std::string box = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)};
  return box + "ftyp" + brands;
}

// EBML header: EBMLVersion 1, EBMLReadVersion 1, then DocType.
std::string EbmlHeader(const std::string& doc_type) {
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82"s +
         static_cast<char>(0x80 | doc_type.size()) + doc_type + "\x42\x87\x81\x04"s;
}

const std::vector<SniffCase>& Cases() {
  static const std::vector<SniffCase> cases = {
      // Scriptable: HTML tags need a terminating space or '>'; letters ignore case;
      // leading whitespace is skipped.
      {"doctype", "<!DOCTYPE html><html>", kHtml},
      {"doctype_lower", "<!doctype html>", kHtml},
      {"html_ws_lower", " \t\r\n\f<html lang=en>", kHtml},
      {"h1", "<H1>Title</H1>", kHtml},
      {"a_space", "<a href=x>", kHtml},
      {"p", "<p>", kHtml},
      {"comment", "<!-- note", kHtml},
      {"comment closed at once", "<!-->", kHtml},
      // WHATWG: "<!--" must be followed by a tag-terminating byte, like every opener.
      {"comment without terminating byte", "<!--note", kText},
      {"tag_without_terminator", "<htmlx>", kText},
      {"tag_at_end", "<html", kText},
      {"tag_then_newline", "<p\n", kText},
      {"vertical_tab_is_not_skipped", "\v<html>", kBinary},
      {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml_is_case_sensitive", "<?XML version", kText},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf_no_ws_skip", " %PDF-1.7\n", kText},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      // BOMs.
      {"utf16be_bom", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"utf16le_bom", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
      {"utf8_bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      // Images.
      {"ico", "\0\0\1\0\1\0"s, "image/x-icon"},
      {"cur", "\0\0\2\0\1\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"gif87a", "GIF87a\1\0", "image/gif"},
      {"gif89a", "GIF89a\1\0", "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      // Audio and video.
      {"aiff",
       "FORM\0\0\0\x20"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3_id3", "ID3\x04\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"avi", "RIFF\0\1\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"riff_other", "RIFF\x24\0\0\0ABCD"s, kBinary},
      {"mp4_major_brand", FtypBox(16, "mp42\0\0\0\0"s), "video/mp4"},
      {"mp4_compatible_brand", FtypBox(24, "isom\0\0\2\0isommp41"s), "video/mp4"},
      {"mp4_brand_outside_box", FtypBox(20, "isom\0\0\2\0isommp41"s), kBinary},
      {"mp4_box_larger_than_data", FtypBox(64, "isom\0\0\2\0isommp41"s), kBinary},
      {"mp4_box_size_not_multiple_of_4", FtypBox(22, "mp42\0\0\0\0isomiso2"s), kBinary},
      {"webm", EbmlHeader("webm"), "video/webm"},
      {"webm_padded", EbmlHeader("\0\0webm"s), "video/webm"},
      {"matroska", EbmlHeader("matroska"), kBinary},
      {"mp3_frames", Mp3Frames(kMp3Header417, 417), "audio/mpeg"},
      {"mp3_padded_frames", Mp3Frames(kMp3Header505, 505), "audio/mpeg"},
      {"mp3_second_header_misplaced", Mp3Frames(kMp3Header417, 416), kBinary},
      {"mp3_single_header", std::string(kMp3Header417) + std::string(600, '\0'), kBinary},
      {"mp3_layer2_rejected", Mp3Frames("\xFF\xFD\x90\x00"sv, 417), kBinary},
      // Fonts.
      {"eot", std::string(34, '\1') + "LP\0\0"s, "application/vnd.ms-fontobject"},
      {"eot_truncated", std::string(34, '\1') + "L", kBinary},
      {"ttf", "\0\1\0\0\0\x10"s, "font/ttf"},
      {"otf", "OTTO\0\x10"s, "font/otf"},
      {"ttc", "ttcf\0\1\0\0"s, "font/collection"},
      {"woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      // Archives.
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      // Plain text versus binary.
      {"empty", "", kText},
      {"text", "just words\r\n", kText},
      {"escape_and_form_feed_are_text", "\x1B[0m\f", kText},
      {"control_byte_is_binary", "just\x01words", kBinary},
      {"nul_is_binary", "a\0b"s, kBinary},
      {"high_bytes_are_text", "caf\xC3\xA9", kText},
      // Only the first kSniffLength bytes count.
      {"html_after_512_ws", std::string(kSniffLength, ' ') + "<html>", kText},
      {"binary_after_512", std::string(kSniffLength, 'a') + '\0', kText},
      {"binary_at_511", std::string(kSniffLength - 1, 'a') + '\0', kBinary},
      {"mp3_second_header_beyond_512", Mp3Frames(kMp3Header522, 522), kBinary},
  };
  return cases;
}

TEST(SniffContentTypeTest, Signatures) {
  for (const SniffCase& c : Cases()) {
    EXPECT_EQ(SniffContentType(c.head), c.expected) << c.name;
  }
}

// Every prefix of every case, in an allocation of exactly that size so the sanitizer
// catches any read past the end, yields one of the types the cases name (or the fallbacks
// for text and for anything else), never a partial match's garbage.
TEST(SniffContentTypeTest, TruncatedInputStaysInBounds) {
  std::set<std::string> known = {"application/octet-stream", "text/plain; charset=utf-8"};
  for (const SniffCase& c : Cases()) known.insert(std::string(c.expected));
  for (const SniffCase& c : Cases()) {
    for (std::size_t n = 0; n <= c.head.size(); ++n) {
      auto buffer = std::make_unique<char[]>(n == 0 ? 1 : n);
      std::memcpy(buffer.get(), c.head.data(), n);
      const std::string type(SniffContentType(std::string_view(buffer.get(), n)));
      EXPECT_TRUE(known.contains(type)) << c.name << " prefix " << n << ": " << type;
    }
  }
}

}  // namespace
}  // namespace http
