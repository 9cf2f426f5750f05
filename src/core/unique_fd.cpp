/*
 * Both functions update fd_ before calling close, so the object does not keep a number it has
 * closed.
 */
#include "core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace quenlark {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::Close() noexcept {
  const int fd = release();
  if (fd < 0) return EBADF;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace quenlark
