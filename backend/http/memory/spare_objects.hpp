#pragma once
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace http {

// Objects that a connection needs only while it is busy (the state of a request in flight,
// with its buffers) are kept whole by its event loop when the connection falls idle, and
// handed to the next connection that gets busy: an idle connection holds a null pointer
// instead of the object, and a busy loop neither allocates nor builds one, nor gives its
// buffers away and takes them back one by one. One per loop, used on its thread only. At most
// `kMaxSpare` objects are kept; more are destroyed. A kept object is as its last user left
// it: the user that gives one back trims it (see KeepWithin), the one that takes it sets what
// belongs to it.
template <typename T, std::size_t kMaxSpare>
class SpareObjects {
 public:
  SpareObjects() { spares_.reserve(kMaxSpare); }
  SpareObjects(const SpareObjects&) = delete;
  SpareObjects& operator=(const SpareObjects&) = delete;

  // A kept object, or, when none is kept, one made from `args`.
  template <typename... Args>
  std::unique_ptr<T> Take(Args&&... args) {
    if (spares_.empty()) return std::make_unique<T>(std::forward<Args>(args)...);
    std::unique_ptr<T> object = std::move(spares_.back());
    spares_.pop_back();
    return object;
  }

  // Keeps `object` for a later Take, or destroys it when kMaxSpare are kept. Never
  // allocates, so giving back cannot fail: room for kMaxSpare is reserved.
  void GiveBack(std::unique_ptr<T> object) {
    if (object != nullptr && spares_.size() < kMaxSpare) spares_.push_back(std::move(object));
  }

 private:
  std::vector<std::unique_ptr<T>> spares_;
};

}  // namespace http
