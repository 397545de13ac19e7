#pragma once
#include <string>
#include <string_view>

#include "http/files/open_file.hpp"

namespace http {

// Fills `file.fields` once its version and type are known: what every answer with the
// file's own bytes carries for that version.
void DescribeVersion(OpenFile& file);

// Appends, in wire form, the header fields that every answer for a file or listing carries
// whatever its status; each is left out where its value is empty or false. Their order and
// meaning are in cache_fields.hpp.
void AppendSharedFields(std::string& out, std::string_view last_modified, bool accepts_ranges,
                        std::string_view etag, bool varies_by_coding, std::string_view type);

}  // namespace http
