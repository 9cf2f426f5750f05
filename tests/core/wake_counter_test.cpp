// The counter a thread sleeps on: no bump is ever slept through, and a counter that has moved
// does not put its waiter to sleep at all.
#include "core/wake_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace quenlark {
namespace {

TEST(CoreWakeCounter, AMovedCounterDoesNotSleep) {
  WakeCounter c;
  const uint32_t seen = c.Load();
  c.Bump();
  c.WaitWhile(seen);  // would hang if it slept
  EXPECT_EQ(c.Load(), seen + 1);
}

// Two threads hand a turn back and forth, each sleeping until the other bumps: one lost
// wake-up would hang them both.
TEST(CoreWakeCounter, PingPongNeverLosesAWakeUp) {
  constexpr uint32_t kRounds = 20000;
  WakeCounter ping, pong;
  std::thread other([&] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      while (ping.Load() == i) ping.WaitWhile(i);
      pong.Bump();
    }
  });
  for (uint32_t i = 0; i < kRounds; ++i) {
    ping.Bump();
    while (pong.Load() == i) pong.WaitWhile(i);
  }
  other.join();
  EXPECT_EQ(ping.Load(), kRounds);
  EXPECT_EQ(pong.Load(), kRounds);
}

}  // namespace
}  // namespace quenlark
