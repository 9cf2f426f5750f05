#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quenlark::config {

// The advisory lock that every load-change-save of the configuration file holds, so that two
// programs (or two services of one program) changing it apply one after the other.
//
// It is a flock on the file itself, so hard links and symbolic links to it share one lock and
// nothing is written to take it. A save that replaces the file by a rename leaves the lock on
// the old file; whoever then gets that lock sees the path name another file and locks that one.
// While no file exists, the nearest existing folder on its path is locked instead, and whoever
// creates the file does so holding that: Absent::MakeFolders makes the folder chain first, so
// that this is the file's own folder and no later taker moves on to another one.
//
// Waiters take their turn: each first queues at the file's folder (a flock on it, held only
// while waiting for the file's lock), so a program that saves again and again cannot take the
// file's lock straight back from one that waits; it queues behind it. A waiter is woken by the
// close that lets a lock in that folder go, so the place in the queue goes to one that waits,
// not to whoever tries first; several waiters still go one at a time in no set order. A lock
// dies with its process, so a killed program never blocks the next one. Not re-entrant: a
// thread holding it must not take it again; nor is it for a child process to share, since
// letting it go lets it go for every holder of the descriptor.
class ConfigLock {
 public:
  enum class Mode {
    Shared,     // reads that must write nothing
    Exclusive,  // everything that may write
  };
  // What is locked while the file does not exist.
  enum class Absent {
    LockNearestFolder,  // the nearest existing folder on the path; nothing is made
    MakeFolders,        // the folders on the path are made first, and the file's own one is locked
  };
  static constexpr std::chrono::milliseconds kWait{5000};

  // Waits up to wait for the lock of the configuration file at path. Where the file cannot be
  // opened for another reason than its absence (no permission) or is not a regular file, no lock
  // is needed: the read that follows fails on its own, and the result holds nothing. Where the
  // file system has no locks, a Warn record says so and the result holds nothing. A lock still
  // held by another after wait fails with "<path> is in use by another program: its lock was not
  // free within <n> seconds", and nothing is changed.
  static Result<ConfigLock> Take(const std::string& path, Mode mode, std::chrono::milliseconds wait = kWait,
                                 Absent absent = Absent::LockNearestFolder);

  ConfigLock(ConfigLock&&) noexcept = default;
  ConfigLock& operator=(ConfigLock&&) noexcept;
  ~ConfigLock();  // lets the lock go

  // Whether a lock is held (false where none was needed or none could be had).
  bool Held() const { return static_cast<bool>(fd_); }
  // The file did not exist when it was taken: a folder is locked in its stead. A file that
  // appears later is not covered by it; a change that finds one takes the lock again.
  bool OnFolder() const { return onFolder_; }

 private:
  ConfigLock(UniqueFd fd, bool onFolder) : fd_(std::move(fd)), onFolder_(onFolder) {}
  UniqueFd fd_;
  bool onFolder_ = false;
};

// Whether err is the "in use by another program" failure of Take, somewhere in its chain.
bool IsConfigLockBusy(const Error& err);

}  // namespace quenlark::config
