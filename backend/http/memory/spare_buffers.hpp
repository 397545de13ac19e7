#pragma once
#include <cstddef>

namespace http {

// The most capacity a buffer of a request state that a loop keeps for the requests to
// come (spare_objects.hpp) may hold. The owner of the storage decides; the memory layer only
// applies it.
struct SpareBounds {
  std::size_t bytes = 0;  // of one buffer's capacity
};

// Empties each container for the next request, keeping its storage, or freeing it when it
// has grown past `bounds`: what one huge request grew is not kept for every request after it.
template <typename... Containers>
void KeepWithin(const SpareBounds& bounds, Containers&... containers) {
  ((containers.capacity() * sizeof(typename Containers::value_type) > bounds.bytes
        ? Containers().swap(containers)
        : containers.clear()),
   ...);
}

}  // namespace http
