/*
 * Thin layers over the POSIX calls that turn a failed call into an Error built from errno and the
 * given path or name. Opening yields an owning UniqueFd, while the other functions borrow a plain
 * descriptor and leave it open. Reads and the open are repeated on EINTR, so a signal does not
 * surface as an error.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quenlark {

Result<UniqueFd> OpenRegularForReading(const std::string& path, Folders folders) {
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd && errno == EINTR);
  if (!fd) return Fail(OsError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(OsError("stat", path, errno));
  // The check uses fstat on the open descriptor rather than the path, so the object tested is the
  // one later read, even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode) && !(folders == Folders::Open && S_ISDIR(st.st_mode))) {
    return Fail(path + " is not a regular file");
  }
  // Blocking from here on: the file is regular, so reads never wait on a writer anyway.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(OsError("open", path, errno));
  return fd;
}

Result<std::size_t> ReadFd(int fd, void* buf, std::size_t n, std::string_view name) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return Fail(OsError("read", name, errno));
  }
}

Result<int64_t> SeekFd(int fd, int64_t offset, int whence, std::string_view name) {
  const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (pos < 0) return Fail(OsError("seek", name, errno));
  return static_cast<int64_t>(pos);
}

Result<int64_t> FdSize(int fd, std::string_view name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(OsError("stat", name, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<std::string> ReadToEnd(int fd, std::string_view name) {
  // The size is a hint only: the file may change meanwhile.
  std::string content;
  std::size_t chunk = 64 * 1024;
  // The extra byte leaves room for the read that returns 0: a 100-byte file gets 101 bytes, so its
  // end is found without growing the string again.
  if (struct stat st {}; ::fstat(fd, &st) == 0 && st.st_size > 0) chunk = static_cast<std::size_t>(st.st_size) + 1;
  // Each step reads into fresh room at the end, so no byte is zero-filled first.
  int readErr = 0;
  bool atEnd = false;
  while (!atEnd && readErr == 0) {
    std::size_t used = content.size();
    // Room at least doubles each round, keeping copying linear: with the 64 KiB default the string
    // grows to 64, 128, then 256 KiB.
    content.resize_and_overwrite(used + std::max(chunk, used), [&](char* p, std::size_t n) {
      while (used < n) {
        const ssize_t r = ::read(fd, p + used, n - used);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) readErr = errno;
        if (r <= 0) {
          atEnd = true;
          break;
        }
        used += static_cast<std::size_t>(r);
      }
      return used;
    });
  }
  if (readErr != 0) return Fail(OsError("read", name, readErr));
  return content;
}

}  // namespace quenlark
