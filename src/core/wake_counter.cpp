/*
 * Puts threads to sleep on a 32-bit counter and wakes them, through the futex call on Linux and
 * through std::atomic or a short poll elsewhere. A waiter adds itself to sleepers_ before it reads
 * value_, and Bump moves value_ before it reads sleepers_; swapping either pair could lose a
 * wake-up. Callers load seen before they test their own condition, so that a Bump in between ends
 * the wait at once.
 */
#include "core/wake_counter.h"

#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quenlark {

// Both sides order their two accesses sequentially consistently: either Bump sees the sleeper,
// or the sleeper's futex call sees the new value and does not sleep.
void WakeCounter::Bump() {
  value_.fetch_add(1);
  if (sleepers_.load() == 0) return;
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
#else
  value_.notify_all();
#endif
}

void WakeCounter::WaitWhile(uint32_t seen) {
  sleepers_.fetch_add(1);
#if defined(__linux__)
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  if (value_.load() == seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
#else
  value_.wait(seen);
#endif
  sleepers_.fetch_sub(1);
}

void WakeCounter::WaitWhileFor(uint32_t seen, std::chrono::milliseconds bound) {
  sleepers_.fetch_add(1);
#if defined(__linux__)
  if (value_.load() == seen) {
    const auto ms = bound.count() < 0 ? 0 : bound.count();
    // The kernel refuses a nanosecond part of a whole second or more, hence the split: 1500 ms
    // becomes 1 s and 500,000,000 ns.
    timespec rel{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, seen, &rel, nullptr, 0);
  }
#else
  const auto until = std::chrono::steady_clock::now() + bound;
  while (value_.load() == seen && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#endif
  sleepers_.fetch_sub(1);
}

}  // namespace quenlark
