#pragma once

#include <mutex>
#include <shared_mutex>

#include "core/thread_annotations.h"

namespace quenlark::core {

// std::mutex and std::shared_mutex as capabilities the thread-safety analysis knows (neither
// standard library annotates its own), with scoped locks over them. They cost nothing beyond
// the standard types they wrap.

class QUENLARK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() QUENLARK_ACQUIRE() { mu_.lock(); }
  // Takes it only if nobody holds it; never waits.
  bool TryLock() QUENLARK_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void Unlock() QUENLARK_RELEASE() { mu_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope, but for spells between Unlock and
// Lock.
class QUENLARK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QUENLARK_ACQUIRE(mu) : lock_(mu.mu_) {}
  // Takes over a Mutex the caller holds already (TryLock).
  MutexLock(Mutex& mu, std::adopt_lock_t) QUENLARK_REQUIRES(mu) : lock_(mu.mu_, std::adopt_lock) {}
  ~MutexLock() QUENLARK_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() QUENLARK_ACQUIRE() { lock_.lock(); }
  void Unlock() QUENLARK_RELEASE() { lock_.unlock(); }

  // For std::condition_variable's waits only. A wait lets the mutex go and takes it back
  // before it returns, out of the analysis' sight: to it the mutex stays held throughout, as it
  // is whenever the wait's predicate runs. A predicate that reads guarded data says so:
  //   cv.wait(lock.Native(), [&]() QUENLARK_REQUIRES(mu) { return ready; });
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

class QUENLARK_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() QUENLARK_ACQUIRE() { mu_.lock(); }
  void Unlock() QUENLARK_RELEASE() { mu_.unlock(); }
  void LockShared() QUENLARK_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() QUENLARK_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  friend class WriterLock;
  friend class ReaderLock;
  std::shared_mutex mu_;
};

// Holds a SharedMutex alone until the end of its scope or Unlock.
class QUENLARK_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) QUENLARK_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~WriterLock() QUENLARK_RELEASE() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  void Unlock() QUENLARK_RELEASE() { lock_.unlock(); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

// Holds a SharedMutex shared until the end of its scope or Unlock.
class QUENLARK_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) QUENLARK_ACQUIRE_SHARED(mu) : lock_(mu.mu_) {}
  ~ReaderLock() QUENLARK_RELEASE() = default;
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

  void Unlock() QUENLARK_RELEASE() { lock_.unlock(); }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

}  // namespace quenlark::core
