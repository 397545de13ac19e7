#pragma once
#include "http/files/open/open_file.hpp"

namespace http {

// Fills `file.fields` once its version, type, identity tag, fingerprint and siblings are
// known: what every answer with the file's own bytes carries for that version, and the tags
// of the forms the server may make of it.
void DescribeVersion(OpenFile& file);

}  // namespace http
