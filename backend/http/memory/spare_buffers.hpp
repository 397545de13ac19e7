#pragma once
#include <cstddef>
#include <utility>
#include <vector>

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
    if (container.capacity() > Container().capacity() && bytes <= kMaxBytes &&
        spares.size() < kMaxSpares) {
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
  // Enough for every connection a loop serves at one moment in a busy second; more only
  // when that many requests are in flight at once, which then allocate as usual.
  static constexpr std::size_t kMaxSpares = 1024;
  // A buffer grown by an unusually large request is not kept.
  static constexpr std::size_t kMaxBytes = 16 * 1024;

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
