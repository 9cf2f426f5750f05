#include "config/config_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "config/file_system.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

using Clock = std::chrono::steady_clock;

int OpenRetry(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && SameFile(sa, sb);
}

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

// The folder that holds the file a save of path replaces (through a symbolic link, its
// target's): where its waiters queue.
std::string QueueFolder(const std::string& path) {
  std::string file = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) file = resolved;
  }
  return DirPath(file);
}

// Wakes a waiter as soon as a lock in folder may have been let go, not at its next try, so
// that the turn goes to the one that waits rather than to whoever tries first: a lock goes
// with the close of its descriptor (ours are let go just before), and inotify tells of every
// close of the folder itself or of a file in it. Where there is no inotify, or the lock is let
// go on another machine, the waiter still tries again after its pause.
class ReleaseWatch {
 public:
  explicit ReleaseWatch(const std::string& folder) {
#if defined(__linux__)
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd_ && ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ONLYDIR) < 0) {
      fd_.reset();
    }
#else
    (void)folder;
#endif
  }

  // Returns after pause, or sooner once something in the folder was closed.
  void Wait(Clock::duration pause) {
#if defined(__linux__)
    if (fd_) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
      const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      pollfd p{fd_.get(), POLLIN, 0};
      if (::ppoll(&p, 1, &timeout, nullptr) > 0) {
        char events[4096];
        while (::read(fd_.get(), events, sizeof events) > 0) {
        }
      }
      return;
    }
#endif
    std::this_thread::sleep_for(pause);
  }

 private:
  UniqueFd fd_;
};

// Takes the flock op on fd, trying again until deadline while another holds it: at once when
// something in watchFolder is closed, else after a pause of a few milliseconds at most. 0 once
// held, EWOULDBLOCK when the deadline passed, else the reason the file system gave; waited says
// whether it had to wait.
int FlockBy(int fd, int op, const std::string& watchFolder, Clock::time_point deadline, bool& waited) {
  auto pause = std::chrono::microseconds(250);
  std::optional<ReleaseWatch> watch;
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return err;
    waited = true;
    const auto now = Clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    if (!watch) {
      // Made after the first try, and then tried once more: a release in between is not missed.
      watch.emplace(watchFolder);
      continue;
    }
    watch->Wait(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(4000));
  }
}

// Closes fd having let go of its lock first, so that whoever the close wakes finds it free.
void Release(UniqueFd& fd) {
  if (fd) ::flock(fd.get(), LOCK_UN);
  fd.reset();
}

Error InUse(const std::string& path, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(wait).count();
  return Error(fmt::format("{} is in use by another program: its lock was not free within {:g} seconds", path, seconds),
               OsError("flock", path, EWOULDBLOCK));
}

}  // namespace

bool IsConfigLockBusy(const Error& err) { return err.op() == "flock" && err.sys_errno() == EWOULDBLOCK; }

Result<ConfigLock> ConfigLock::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait,
                                    Absent absent) {
  const auto deadline = Clock::now() + wait;
  const int op = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
  if (absent == Absent::MakeFolders) {
    struct stat st;
    std::string failed;
    // A failure shows where the file is made, with its own record.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) (void)MakeFolders(DirPath(path), failed);
  }
  // Our place in the queue, held from before the file's lock is tried until it is ours.
  UniqueFd queue;
  struct LeaveQueue {
    UniqueFd& fd;
    ~LeaveQueue() { Release(fd); }
  } leave{queue};
  const std::string queueFolder = QueueFolder(path);
  bool waited = false;
  int replaced = 0;
  auto pause = std::chrono::microseconds(250);
  for (;;) {
    Candidate c = Open(path, mode);
    if (!c.fd) return ConfigLock(UniqueFd(), false);  // the read that follows reports why
    struct stat st;
    if (!c.folder && (::fstat(c.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return ConfigLock(UniqueFd(), false);
    int err = 0;
    if (c.folder && queue && SameFile(c.fd.get(), queue.get())) {
      c.fd = std::move(queue);  // the file went while we queued: our place is the lock itself
    } else if (c.folder) {
      Release(queue);
      err = FlockBy(c.fd.get(), op, c.folderPath, deadline, waited);
    } else {
      // Everyone queues, even for a free lock: a program that saves again and again must not
      // take the file's lock straight back from one that waits for it.
      if (!queue) {
        queue.reset(OpenRetry(queueFolder, O_RDONLY | O_DIRECTORY));
        // A folder that cannot be locked leaves the waiters to their luck.
        if (queue) {
          const int qerr = FlockBy(queue.get(), LOCK_EX, queueFolder, deadline, waited);
          if (qerr == EWOULDBLOCK) return Fail(InUse(path, wait));
          if (qerr != 0) queue.reset();
        }
      }
      err = FlockBy(c.fd.get(), op, queueFolder, deadline, waited);
    }
    if (err == EWOULDBLOCK) return Fail(InUse(path, wait));
    if (err != 0) {
      logger::Warn("Configuration file cannot be locked, going on without the lock", "configPath", path, "error",
                   OsError("flock", c.folder ? c.folderPath : path, err));
      return ConfigLock(UniqueFd(), false);
    }
    if (StillStandsFor(c, path)) {
      Release(queue);
      if (waited) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - (deadline - wait));
        logger::Debug("Configuration lock taken after waiting", "configPath", path, "waitedMs",
                      static_cast<int64_t>(ms.count()));
      }
      return ConfigLock(std::move(c.fd), c.folder);
    }
    // Another file took its place while we waited (a save by a rename): lock that one, at once
    // the first time. A file that keeps being replaced (by a writer that takes no lock) is
    // tried again after pauses, so that it does not keep us busy.
    Release(c.fd);
    const auto now = Clock::now();
    if (now >= deadline) return Fail(InUse(path, wait));
    if (replaced++ > 0) {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(4000));
    }
  }
}

ConfigLock::~ConfigLock() { Release(fd_); }

ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept {
  if (this != &other) {
    Release(fd_);
    fd_ = std::move(other.fd_);
    onFolder_ = other.onFolder_;
  }
  return *this;
}

}  // namespace quenlark::config
