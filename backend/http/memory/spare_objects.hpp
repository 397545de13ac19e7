#pragma once
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace http {

// Objects that a connection needs only while it is busy (the state of a request in flight,
// with its buffers) are kept whole by the loop thread when the connection falls idle, and
// handed to the next connection that gets busy: an idle connection holds a pointer instead
// of the object, and a busy loop neither allocates nor builds one, nor gives its buffers
// away and takes them back one by one. At most `kMaxSpare` objects are kept per thread; more
// are destroyed. A kept object is as its last user left it: the user that releases one
// trims it (see KeepWithin), the one that takes it sets what belongs to it.
template <typename T, std::size_t kMaxSpare>
class SpareObjects {
 public:
  struct Release {
    void operator()(T* object) const {
      std::vector<std::unique_ptr<T>>& spares = Spares();
      std::unique_ptr<T> owned(object);
      // Never allocates, so a release cannot fail: room for kMaxSpare is reserved.
      if (spares.size() < kMaxSpare) spares.push_back(std::move(owned));
    }
  };
  using Ptr = std::unique_ptr<T, Release>;

  // A kept object, or, when the thread keeps none, one made from `args`.
  template <typename... Args>
  static Ptr Take(Args&&... args) {
    std::vector<std::unique_ptr<T>>& spares = Spares();
    if (spares.empty()) return Ptr(new T(std::forward<Args>(args)...));
    Ptr object(spares.back().release());
    spares.pop_back();
    return object;
  }

 private:
  static std::vector<std::unique_ptr<T>>& Spares() {
    thread_local std::vector<std::unique_ptr<T>> spares = [] {
      std::vector<std::unique_ptr<T>> reserved;
      reserved.reserve(kMaxSpare);
      return reserved;
    }();
    return spares;
  }
};

}  // namespace http
