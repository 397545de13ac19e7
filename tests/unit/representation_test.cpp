// Which piece each kind of representation's bytes become: held bytes and a kept small file
// shared with the answer, any other file a range of its descriptor.
#include "http/files/answer/representation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/written_answer.hpp"

namespace http {
namespace {

// The body pieces of [first, first + length) of `representation` as a 200.
std::vector<std::string> Written(const Representation& representation, std::uint64_t first,
                                 std::uint64_t length) {
  ResponseWriter writer;
  WritePart(writer, representation, first, length);
  return testing_support::Complete(writer).pieces;
}

TEST(RepresentationTest, BytesInMemoryAreSharedAndOthersComeFromTheDescriptor) {
  Representation listing;
  listing.held_bytes = std::make_shared<const std::string>("<html>listing</html>");
  EXPECT_EQ(Written(listing, 6, 7), std::vector<std::string>{"listing"});
  EXPECT_EQ(listing.held_bytes.use_count(), 1);  // let go of with the writer

  auto kept = std::make_shared<OpenFile>();
  kept->bytes_kept = true;
  kept->bytes = "0123456789";
  Representation small;
  small.file = kept;
  EXPECT_EQ(Written(small, 2, 5), std::vector<std::string>{"23456"});

  auto opened = std::make_shared<OpenFile>();
  opened->fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  opened->bytes = "not the file's bytes: bytes_kept is false";
  Representation large;
  large.file = opened;
  ASSERT_GE(opened->fd.get(), 0);
  EXPECT_EQ(Written(large, 7, 1000), std::vector<std::string>{"<file 7+1000>"});
}

}  // namespace
}  // namespace http
