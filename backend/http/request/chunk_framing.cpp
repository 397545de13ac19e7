#include "http/request/chunk_framing.hpp"

namespace http {

bool HasBareLineFeed(std::string_view unparsed) {
  for (std::size_t i = unparsed.find('\n'); i != std::string_view::npos;
       i = unparsed.find('\n', i + 1)) {
    if (i == 0 || unparsed[i - 1] != '\r') return true;
  }
  return false;
}

}  // namespace http
