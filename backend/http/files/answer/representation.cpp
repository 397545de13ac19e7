#include "http/files/answer/representation.hpp"

namespace http {

void WritePart(ResponseWriter& writer, const Representation& representation, std::uint64_t first,
               std::uint64_t length) {
  if (representation.held_bytes != nullptr) {
    writer.WriteShared(std::string_view(*representation.held_bytes).substr(first, length),
                       representation.held_bytes);
    return;
  }
  const OpenFile& file = *representation.file;
  // A small file kept in memory goes out with the head in one system call.
  if (file.bytes_kept) {
    writer.WriteShared(std::string_view(file.bytes).substr(first, length), representation.file);
    return;
  }
  writer.WriteFile(file.fd.get(), first, length, representation.file);
}

}  // namespace http
