#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace http {

// An allocator for a buffer that connections take when a request arrives and free when they
// fall idle. Blocks of exactly kBlockBytes (the size such a buffer starts at) go back to a
// list the thread keeps, at most kMaxSpare of them, and come from it again; other sizes go to
// the heap. So a busy loop allocates nothing for its requests' buffers, and the blocks that
// idle connections hold are not interleaved with buffers that come and go, which would leave
// the heap full of holes no long-lived block fits.
template <typename T, std::size_t kBlockBytes, std::size_t kMaxSpare>
class SpareBlockAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = SpareBlockAllocator<U, kBlockBytes, kMaxSpare>;
  };

  SpareBlockAllocator() = default;
  template <typename U>
  explicit SpareBlockAllocator(const SpareBlockAllocator<U, kBlockBytes, kMaxSpare>& /*other*/) {}

  T* allocate(std::size_t count) {
    std::vector<void*>& spares = Spares().blocks;
    if (count * sizeof(T) == kBlockBytes && !spares.empty()) {
      void* block = spares.back();
      spares.pop_back();
      return static_cast<T*>(block);
    }
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }

  void deallocate(T* block, std::size_t count) noexcept {
    std::vector<void*>& spares = Spares().blocks;
    if (count * sizeof(T) == kBlockBytes && spares.size() < kMaxSpare) {
      spares.push_back(block);  // never allocates: room for kMaxSpare is reserved
      return;
    }
    ::operator delete(block);
  }

  friend bool operator==(const SpareBlockAllocator& /*a*/, const SpareBlockAllocator& /*b*/) {
    return true;
  }

 private:
  struct SpareList {
    SpareList() { blocks.reserve(kMaxSpare); }
    SpareList(const SpareList&) = delete;
    SpareList& operator=(const SpareList&) = delete;
    ~SpareList() {
      for (void* block : blocks) ::operator delete(block);
    }
    std::vector<void*> blocks;
  };
  static SpareList& Spares() {
    thread_local SpareList spares;
    return spares;
  }
};

}  // namespace http
