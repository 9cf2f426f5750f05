#pragma once

#include <utility>

namespace quenlark {

// Sole owner of an operating-system file descriptor; closes it on destruction. -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (its error is lost) and takes fd.
  void reset(int fd = -1) noexcept;
  // Closes now and returns close's errno, or 0. The descriptor is gone either way: a close that
  // failed is never retried, since the number may already belong to another file.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace quenlark
