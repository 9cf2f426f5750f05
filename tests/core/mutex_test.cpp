// The annotated locks: readers share a SharedMutex and a writer waits for them; a scoped lock
// let go early lets others in, and a condition variable waits through it.
#include "core/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace quenlark::core {
namespace {

using namespace std::chrono_literals;

TEST(CoreMutex, ReadersShareAndAWriterWaitsForThem) {
  SharedMutex mu;
  std::atomic<bool> wrote{false};
  std::future<void> writer;
  {
    ReaderLock first(mu);
    // A second reader gets in while the first holds it (a reader taking it alone would hang).
    auto second = std::async(std::launch::async, [&] { ReaderLock also(mu); });
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    writer = std::async(std::launch::async, [&] {
      WriterLock alone(mu);
      wrote = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(wrote.load()) << "a writer got in beside a reader";
  }
  ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(wrote.load());

  // Let go early, the lock is another's at once.
  WriterLock lock(mu);
  lock.Unlock();
  auto other = std::async(std::launch::async, [&] { ReaderLock r(mu); });
  EXPECT_EQ(other.wait_for(20s), std::future_status::ready);
}

TEST(CoreMutex, AWaitLetsTheMutexGoAndTakesItBack) {
  struct {
    Mutex mu;
    std::condition_variable cv;
    bool ready QUENLARK_GUARDED_BY(mu) = false;
  } s;
  auto setter = std::async(std::launch::async, [&] {
    MutexLock lock(s.mu);
    s.ready = true;
    s.cv.notify_all();
  });
  MutexLock lock(s.mu);
  s.cv.wait(lock.Native(), [&]() QUENLARK_REQUIRES(s.mu) { return s.ready; });
  EXPECT_TRUE(s.ready);
  lock.Unlock();
  ASSERT_EQ(setter.wait_for(20s), std::future_status::ready);
  // Taken back after a spell without it.
  lock.Lock();
  s.ready = false;
}

}  // namespace
}  // namespace quenlark::core
