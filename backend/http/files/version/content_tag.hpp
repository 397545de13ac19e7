#pragma once
#include <string>
#include <string_view>

#include "http/files/version/content_hash.hpp"
#include "http/files/version/file_version.hpp"

namespace http {

// Entity-tags (RFC 9110 8.8.3) that change whenever a file's bytes do. Up to
// kMaxHashedFileBytes they are made from what the file holds, never from where it lies: the
// same bytes get the same tag on every replica, after restarts, chmod and identical
// redeploys, and no device or inode number leaves the host.
//
//   "Rv3xQm8kP0aZbY1cD2eF3g"              a file's bytes: XXH3-128 in base64url (22 chars)
//   "LbX0...(22 chars)"                   a file above kMaxHashedFileBytes: "L" and XXH3-128
//                                         of its device, inode, size, modification and
//                                         status-change times, in base64url (23 chars)
//   W/"Rv3xQm8kP0aZbY1cD2eF3g"            either, weak, for a version that has not rested
//                                         (file_version.hpp's Rested)
//   "Rv3xQm8kP0aZbY1cD2eF3g-br11-1.0.9"   an encoded form made by the server: the identity
//                                         tag, the coding, its level and library version
//   "Xk...-br"                            a precompressed sibling sent for the file: the
//                                         sibling's own tag and the coding
// An encoded form's bytes follow from the file's bytes and the encoder's settings, so its
// tag follows from the identity tag and those settings: any replica can recognise it, even
// before it has made the form itself. The level and library version are in it because
// another level or release may give other bytes, and a strong tag promises equal bytes.
// The two identity tag forms of a file cannot meet: their lengths differ.
//
// A large file's stamps change with every write, because no one can set the status-change
// time; they do not survive a copy or chmod, so such a file is sent whole again after a
// redeploy. Hashing it instead would hold its first request for a whole read (a second or
// more for a gigabyte off a disk).
//
// A version that has not rested may still change under the same stamps (two writes within
// one tick of the file system's clock): its tag is weak, so it promises no exact bytes, and
// If-None-Match still compares it with the strong tag the same bytes get once rested (weak
// comparison, RFC 9110 8.8.3.2).

// The identity tag of the file open as `fd`, which is `version`: from its bytes up to
// kMaxHashedFileBytes, else StampEntityTag. Empty when the file is not `version` once read
// (another length, or another version by fstat after the read).
std::string MakeIdentityTag(int fd, const FileVersion& version);

// The identity tag of bytes that hash to `hash`.
std::string HashEntityTag(const ContentHash& hash);

// The identity tag of `version` by its stamps, for files too large to hash.
std::string StampEntityTag(const FileVersion& version);

// `tag` (quoted) made weak.
std::string WeakEntityTag(std::string_view tag);

// `tag` without the weak mark W/, if it has one.
std::string_view StrongForm(std::string_view tag);

// `text` with only the characters an entity-tag may hold (RFC 9110 8.8.3: 0x21 and 0x23 to
// 0x7E), for text the server does not choose, such as a library's version string: a space,
// quote or line break in it would end the tag or the header line.
std::string EntityTagCharacters(std::string_view text);

// The tag of a form of the representation tagged `identity_tag`: `identity_tag` with
// "-" and `form` inside its quotes.
std::string DerivedEntityTag(std::string_view identity_tag, std::string_view form);

}  // namespace http
