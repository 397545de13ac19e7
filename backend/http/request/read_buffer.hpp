#pragma once
#include <boost/beast/core/flat_buffer.hpp>

#include "http/memory/spare_blocks.hpp"
#include "http/request/request_bounds.hpp"

namespace http {

// Bytes a connection has received and not yet parsed. Its first block, of kReadChunk bytes,
// comes from its thread's spares (memory/spare_blocks.hpp).
using ReadBuffer =
    boost::beast::basic_flat_buffer<SpareBlockAllocator<char, kReadChunk, kMaxSpareReadBuffers>>;

}  // namespace http
