#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace http {

// Objects that live only while a connection is busy (the state of a request in flight) are
// made in memory that each loop thread keeps for them: an idle connection holds a pointer
// instead of the object, and a busy loop allocates nothing, the same few blocks going from
// connection to connection. At most `kMaxSpare` free blocks are kept per thread; more are
// freed.
template <typename T, std::size_t kMaxSpare>
class SpareObjects {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  struct FreeBlock {
    void operator()(void* memory) const { ::operator delete(memory); }
  };
  using Block = std::unique_ptr<void, FreeBlock>;

 public:
  // Destroys the object and keeps its memory for the next Make on this thread.
  struct Release {
    void operator()(T* object) const {
      object->~T();
      Block block(object);
      std::vector<Block>& spares = Spares();
      if (spares.size() < kMaxSpare) spares.push_back(std::move(block));
    }
  };
  using Ptr = std::unique_ptr<T, Release>;

  template <typename... Args>
  static Ptr Make(Args&&... args) {
    std::vector<Block>& spares = Spares();
    Block block;
    if (spares.empty()) {
      block.reset(::operator new(sizeof(T)));
    } else {
      block = std::move(spares.back());
      spares.pop_back();
    }
    Ptr object(new (block.get()) T(std::forward<Args>(args)...));
    block.release();
    return object;
  }

 private:
  // Room for every block it may keep is reserved at once, so that keeping a block in
  // Release never allocates: a release cannot fail.
  static std::vector<Block>& Spares() {
    thread_local std::vector<Block> spares = [] {
      std::vector<Block> reserved;
      reserved.reserve(kMaxSpare);
      return reserved;
    }();
    return spares;
  }
};

}  // namespace http
