#include "config/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "config/file_system.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

int OpenRetry(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The nearest folder on path's way that exists ("." for a bare name).
std::string NearestFolder(const std::string& path) {
  std::string dir = DirPath(path);
  for (;;) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 || dir == "/" || dir == ".") return dir;
    dir = DirPath(dir);
  }
}

// What a Take attempt found: the descriptor to lock, and how to tell afterwards that it still
// is the one that stands for path.
struct Candidate {
  UniqueFd fd;
  bool folder = false;    // the file is absent: fd is the nearest folder
  std::string folderPath;
};

// No descriptor where no lock is needed: the file cannot be opened for another reason than its
// absence, or is not a regular file (which is never opened here: a device may act on an open).
Candidate Open(const std::string& path, ConfigLock::Mode mode) {
  Candidate c;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return c;
  // Written where it can be: where locks travel over the network, an exclusive one needs that.
  int fd = -1;
  if (mode == ConfigLock::Mode::Exclusive) fd = OpenRetry(path, O_RDWR);
  if (fd < 0) fd = OpenRetry(path, O_RDONLY);
  if (fd >= 0) {
    c.fd.reset(fd);
    return c;
  }
  if (errno != ENOENT) return c;
  c.folder = true;
  c.folderPath = NearestFolder(path);
  c.fd.reset(OpenRetry(c.folderPath, O_RDONLY | O_DIRECTORY));
  return c;
}

// Whether the locked candidate still stands for path: the file at path is the one locked, or,
// for a folder, the file is still absent and that folder is still the nearest.
bool StillStandsFor(const Candidate& c, const std::string& path) {
  struct stat held, now;
  if (::fstat(c.fd.get(), &held) != 0) return false;
  if (!c.folder) return ::stat(path.c_str(), &now) == 0 && SameFile(held, now);
  if (::stat(path.c_str(), &now) == 0 || errno != ENOENT) return false;
  return NearestFolder(path) == c.folderPath && ::stat(c.folderPath.c_str(), &now) == 0 && SameFile(held, now);
}

Error InUse(const std::string& path, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(wait).count();
  return Error(fmt::format("{} is in use by another program: its lock was not free within {:g} seconds", path, seconds),
               OsError("flock", path, EWOULDBLOCK));
}

}  // namespace

Result<ConfigLock> ConfigLock::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Candidate c = Open(path, mode);
    if (!c.fd) return ConfigLock(UniqueFd());  // the read that follows reports why
    struct stat st;
    if (!c.folder && (::fstat(c.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return ConfigLock(UniqueFd());
    bool replaced = false;
    while (!replaced) {
      if (::flock(c.fd.get(), op) == 0) {
        if (StillStandsFor(c, path)) return ConfigLock(std::move(c.fd));
        replaced = true;  // another file took its place while we waited: lock that one
        continue;
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        logger::Warn("Configuration file cannot be locked, going on without the lock", "configPath", path, "error",
                     OsError("flock", c.folder ? c.folderPath : path, err));
        return ConfigLock(UniqueFd());
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Fail(InUse(path, wait));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // A file replaced again and again by a writer that takes no lock must not keep us here.
    if (std::chrono::steady_clock::now() >= deadline) return Fail(InUse(path, wait));
  }
}

}  // namespace quenlark::config
