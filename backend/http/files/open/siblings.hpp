#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "http/files/coding/content_coding.hpp"
#include "http/files/open/open_file.hpp"

namespace http {

// Precompressed siblings: "app.js.br", "app.js.zst", "app.js.gz" beside "app.js", made by a
// build tool and served for the file to a client that accepts their coding
// (coding_selection.hpp). Which lie beside a file is looked up once per file version, with
// its open entry (open_file_cache.hpp).

// Whether `sibling` (a stat) may be served for the file whose stat is `original`: a regular
// file written no earlier than the file. An older one was made from an older file and would
// show old content.
bool UsableSibling(const struct stat& sibling, const struct stat& original);

// The coding whose sibling suffix `name` ends in; identity for none.
ContentCoding SiblingCoding(std::string_view name);

// Which precompressed siblings lie beside `file`, named `name` (`info` its stat), after the
// directory's modification time: a sibling added after that look moves the time, and
// SiblingsMayHaveChanged says so. A sibling has none of its own.
void LookForSiblings(const std::string& name, const struct stat& info, OpenFile& file);

// Whether the directory of `file` (named `name`) changed since LookForSiblings looked in it.
bool SiblingsMayHaveChanged(const std::string& name, const OpenFile& file);

}  // namespace http
