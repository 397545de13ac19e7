/*
 * Owns one descriptor and closes it on destruction or replacement; -1 stands for none.
 */
#pragma once
#include <unistd.h>

#include <utility>

namespace http {

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Deleting the copies also rules out moves, so ownership passes between two objects by Swap.
  void Swap(UniqueFd& other) { std::swap(fd_, other.fd_); }

 private:
  int fd_ = -1;
};

}  // namespace http
