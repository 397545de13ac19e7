#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/files/open/open_file.hpp"
#include "http/files/version/version_memo.hpp"

namespace http {

// What an open file's entry decides once per version about its representation: the
// Content-Type, the entity-tags and whether its name is fingerprinted, then the fields its
// answers carry.

// The Content-Type of the file `name` open as `fd`, of `size` bytes, into `file.type`: by the
// extension of its last segment, else by its first bytes. False when they could not be read.
bool DecideType(std::string_view name, int fd, std::uint64_t size, OpenFile& file);

// The file's identity tag, its tag as a sibling, and whether its name is fingerprinted (the
// request path starts at `root_length` of `name`); false when `versions`, the process's memo
// of file versions, holds no tag
// for the version yet (the caller has one made and asks again). A version that has not
// rested (`file.provisional`) may still change under its stamps: its tag is weak, and it
// stays provisional (no year, nothing kept) until it is made again once rested.
bool TagVersion(VersionMemo& versions, OpenFile& file, std::string_view name,
                std::size_t root_length);

// Fills `file.fields` once its version, type, identity tag, fingerprint and siblings are
// known: what every answer with the file's own bytes carries for that version, and the tags
// of the forms the server may make of it.
void DescribeVersion(OpenFile& file);

}  // namespace http
