#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace http {

// How many spare buffers of one kind a thread keeps, and the largest it keeps: the owner
// of the storage decides, the pool only counts.
struct SpareBounds {
  std::size_t buffers = 0;
  std::size_t bytes = 0;  // of one buffer's capacity
};

// Buffers that connections hand back to their thread when they fall idle and take again
// when their next request arrives. An idle keep-alive connection then holds no request or
// response storage, while a busy loop still allocates nothing: the same few buffers go
// from connection to connection. Each loop thread keeps its own spares.
template <typename Container>
class SpareBuffers {
 public:
  // Moves the storage of `container` to the spares, or frees it when it is larger than
  // `bounds` allow or the spares are full; `container` is left empty.
  static void Give(Container& container, const SpareBounds& bounds) {
    std::vector<Container>& spares = Spares();
    std::size_t bytes = container.capacity() * sizeof(typename Container::value_type);
    if (container.capacity() > Container().capacity() && bytes <= bounds.bytes &&
        spares.size() < bounds.buffers) {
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
void GiveToSpares(const SpareBounds& bounds, Containers&... containers) {
  (SpareBuffers<Containers>::Give(containers, bounds), ...);
}
template <typename... Containers>
void TakeFromSpares(Containers&... containers) {
  (SpareBuffers<Containers>::Take(containers), ...);
}

}  // namespace http
