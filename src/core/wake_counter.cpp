#include "core/wake_counter.h"

#if defined(__linux__)
#include <linux/futex.h>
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

}  // namespace quenlark
