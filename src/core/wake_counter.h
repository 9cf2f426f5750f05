#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quenlark {

// A counter that one thread sleeps on until it moves and others move. std::atomic's wait spins
// and yields the processor several times before it sleeps: for a thread that waits hundreds of
// times a second that costs more than the wait itself. Here the waiter sleeps at once, and
// Bump makes a system call only when someone sleeps.
class WakeCounter {
 public:
  uint32_t Load() const { return value_.load(); }
  // Moves the counter on by one and wakes whoever sleeps on it.
  void Bump();
  // Returns once the counter no longer holds seen (at once if it already differs). May also
  // return early, without a change: callers look again.
  void WaitWhile(uint32_t seen);
  // The same, for at most about `bound`.
  void WaitWhileFor(uint32_t seen, std::chrono::milliseconds bound);

 private:
  std::atomic<uint32_t> value_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace quenlark
