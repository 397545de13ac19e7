#pragma once
#include <string>
#include <string_view>

#include "http/files/content_hash.hpp"
#include "http/files/file_version.hpp"

namespace http {

// Entity-tags (RFC 9110 8.8.3) made from what a file holds, never from where it lies: the
// same bytes get the same tag on every replica, after restarts, chmod and identical
// redeploys, and no device or inode number leaves the host.
//
//   "Rv3xQm8kP0aZbY1cD2eF3g"              a file's bytes: XXH3-128 in base64url (22 chars)
//   "L3200000.17a2b3c4d5e6f708"           a file above kMaxHashedFileBytes: its size and
//                                         modification time in nanoseconds, in hexadecimal
//   "Rv3xQm8kP0aZbY1cD2eF3g-br11-1.0.9"   an encoded form made by the server: the identity
//                                         tag, the coding, its level and library version
//   "Xk...-br"                            a precompressed sibling sent for the file: the
//                                         sibling's own tag and the coding
// An encoded form's bytes follow from the file's bytes and the encoder's settings, so its
// tag follows from the identity tag and those settings: any replica can recognise it, even
// before it has made the form itself. The level and library version are in it because
// another level or release may give other bytes, and a strong tag promises equal bytes.
// The two tag forms of a file cannot meet: base64url has no dot.

// The identity tag of the file open as `fd`, which is `version`: from its bytes up to
// kMaxHashedFileBytes, else StampEntityTag. Empty when the file is not `version` once read
// (another length, or another version by fstat after the read).
std::string MakeIdentityTag(int fd, const FileVersion& version);

// The identity tag of bytes that hash to `hash`.
std::string HashEntityTag(const ContentHash& hash);

// The identity tag of `version` by its size and modification time, for files too large to
// hash on the first request.
std::string StampEntityTag(const FileVersion& version);

// `text` with only the characters an entity-tag may hold (RFC 9110 8.8.3: 0x21 and 0x23 to
// 0x7E), for text the server does not choose, such as a library's version string: a space,
// quote or line break in it would end the tag or the header line.
std::string EntityTagCharacters(std::string_view text);

// The tag of a form of the representation tagged `identity_tag`: `identity_tag` with
// "-" and `form` inside its quotes.
std::string DerivedEntityTag(std::string_view identity_tag, std::string_view form);

}  // namespace http
