#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "http/server/limits.hpp"

namespace http {

// Buffers that connections hand back to their thread when they fall idle and take again
// when their next request arrives. An idle keep-alive connection then holds no request or
// response storage, while a busy loop still allocates nothing: the same few buffers go
// from connection to connection. Each loop thread keeps its own spares.
template <typename Container>
class SpareBuffers {
 public:
  // Moves the storage of `container` to the spares (or frees it); `container` is left empty.
  static void Give(Container& container) {
    std::vector<Container>& spares = Spares();
    std::size_t bytes = container.capacity() * sizeof(typename Container::value_type);
    if (container.capacity() > Container().capacity() && bytes <= kMaxSpareBytes &&
        spares.size() < kMaxSpareBuffers) {
      container.clear();
      spares.push_back(std::move(container));
    }
    Container().swap(container);
  }

  // Gives `container` spare storage unless it already has some of its own.
  static void Take(Container& container) {
    std::vector<Container>& spares = Spares();
    if (container.capacity() > Container().capacity() || spares.empty()) return;
    container.swap(spares.back());
    spares.pop_back();
  }

 private:
  static std::vector<Container>& Spares() {
    thread_local std::vector<Container> spares;
    return spares;
  }
};

// Give or take the storage of several containers at once.
template <typename... Containers>
void GiveToSpares(Containers&... containers) {
  (SpareBuffers<Containers>::Give(containers), ...);
}
template <typename... Containers>
void TakeFromSpares(Containers&... containers) {
  (SpareBuffers<Containers>::Take(containers), ...);
}

}  // namespace http
