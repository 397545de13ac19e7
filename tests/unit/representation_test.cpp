// How each kind of representation's bytes leave: held bytes in slices with a turn between,
// a kept small file with its head in one piece, any other file from its descriptor.
#include "http/files/representation.hpp"
#include "http/async/awaitable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/files/file_bounds.hpp"
#include "support/recording_sink.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using testing_support::RecordingSink;
using testing_support::Respond;

constexpr std::string_view kHead200 = "HTTP/1.1 200 OK\r\nDate: <date>\r\n";

// Sends [first, first + length) of `representation` as a 200 and returns the pieces the
// connection got.
std::vector<RecordingSink::Piece> Sent(const Representation& representation, std::uint64_t first,
                                       std::uint64_t length) {
  RecordingSink sink;
  Respond(sink, false, 11, [&](ResponseWriter& writer) -> http::Awaitable<void> {
    writer.header().Set("Content-Length", std::to_string(length));
    EXPECT_TRUE(co_await SendPart(writer, representation, first, length));
  });
  for (RecordingSink::Piece& piece : sink.pieces)
    piece.bytes = testing_support::MaskDate(piece.bytes);
  return sink.pieces;
}

std::string Head(std::uint64_t length) {
  return std::string(kHead200) + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(RepresentationTest, HeldBytesGoInSlicesOfTheListingSlice) {
  Representation listing;
  std::string page(2 * kListingSlice + 10, 'a');
  page[kListingSlice] = 'b';
  listing.held_bytes = std::make_shared<const std::string>(page);
  const auto pieces = Sent(listing, 0, page.size());
  ASSERT_EQ(pieces.size(), 3u);  // the first slice goes with the head
  EXPECT_EQ(pieces[0].bytes, Head(page.size()) + page.substr(0, kListingSlice));
  EXPECT_EQ(pieces[1].bytes, page.substr(kListingSlice, kListingSlice));
  EXPECT_EQ(pieces[2].bytes, page.substr(2 * kListingSlice));

  const auto part = Sent(listing, kListingSlice - 1, 3);  // a range across a slice's end
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].bytes, Head(3) + "aba");
}

TEST(RepresentationTest, KeptFileBytesGoWithTheHeadAndOthersFromTheDescriptor) {
  auto kept = std::make_shared<OpenFile>();
  kept->bytes_kept = true;
  kept->bytes = "0123456789";
  Representation small;
  small.file = kept;
  const auto pieces = Sent(small, 2, 5);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].bytes, Head(5) + "23456");

  auto opened = std::make_shared<OpenFile>();
  opened->bytes = "not the file's bytes: bytes_kept is false";
  Representation large;
  large.file = opened;
  const auto from_file = Sent(large, 7, 1000);
  ASSERT_EQ(from_file.size(), 2u);
  EXPECT_EQ(from_file[0].bytes, Head(1000));
  EXPECT_TRUE(from_file[0].more);  // the file's bytes follow at once
  EXPECT_EQ(from_file[1].bytes, "<file 7+1000>");
}

}  // namespace
}  // namespace http
