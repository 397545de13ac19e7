#pragma once
#include <cstddef>
#include <new>

namespace http {

// Takes exactly the bytes asked for from the heap. Asio recycles the memory of finished
// operations, handing the next one whichever cached block is large enough; an operation
// that lives long (an idle connection's wait) would then keep a block sized for some
// earlier, larger one. Operations bound to this allocator are sized to fit.
template <typename T>
struct ExactAllocator {
  using value_type = T;

  ExactAllocator() = default;
  template <typename U>
  explicit ExactAllocator(const ExactAllocator<U>& /*other*/) {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t /*n*/) { ::operator delete(p); }

  template <typename U>
  bool operator==(const ExactAllocator<U>& /*other*/) const {
    return true;
  }
};

}  // namespace http
