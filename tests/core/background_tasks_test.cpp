// The owner of background work: the newest generation wins, submitted tasks all run within the
// worker limit, shutdown drops what has not started and waits for what runs, and a hung task
// costs the quit only the bound.
#include "core/background_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlark::core {
namespace {

using namespace std::chrono_literals;
using Ticket = BackgroundTasks::Ticket;

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(CoreBackgroundTasks, RunSupersedesQueuedAndRunningTasks) {
  BackgroundTasks tasks("test", 1);
  Gate started;
  std::atomic<bool> firstSawSupersede{false}, secondRan{false}, thirdRan{false};
  ASSERT_TRUE(tasks.Run([&](const Ticket& t) {
    started.open.set_value();
    // Cut short by the newer Run, long before the pause ends.
    firstSawSupersede = t.WaitSupersededUntil(std::chrono::steady_clock::now() + 60s) && t.Superseded();
  }));
  started.opened.wait();
  // One worker, busy: the second waits in the queue and is dropped there by the third.
  ASSERT_TRUE(tasks.Submit([&](const Ticket&) { secondRan = true; }));
  ASSERT_TRUE(tasks.Run([&](const Ticket& t) { thirdRan = !t.Superseded(); }));
  tasks.Wait();
  EXPECT_TRUE(firstSawSupersede);
  EXPECT_FALSE(secondRan);
  EXPECT_TRUE(thirdRan);
  EXPECT_FALSE(tasks.Current().Superseded());
  tasks.Supersede();
  EXPECT_EQ(tasks.Running(), 0);
  EXPECT_TRUE(tasks.Shutdown());
}

TEST(CoreBackgroundTasks, SubmittedTasksAllRunAsManyAtOnceAsAllowed) {
  constexpr int kTasks = 8;
  struct Case {
    int workers;
    int together;  // tasks that must be able to run at once
  };
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{BackgroundTasks::kNoLimit, kTasks}}) {
    SCOPED_TRACE(c.workers);
    BackgroundTasks tasks("test", c.workers);
    std::mutex mu;
    std::condition_variable cv;
    int active = 0, most = 0;
    bool reached = false;
    std::vector<int> order;
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(tasks.Submit([&, i](const Ticket&) {
        std::unique_lock l(mu);
        order.push_back(i);
        most = std::max(most, ++active);
        if (active >= c.together) reached = true;
        cv.notify_all();
        // Fewer workers than allowed would leave this waiting out its pause.
        cv.wait_for(l, 3s, [&] { return reached; });
        --active;
      }));
    }
    tasks.Wait();
    EXPECT_EQ(most, c.together);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    if (c.workers == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    EXPECT_TRUE(tasks.Shutdown());
  }
}

TEST(CoreBackgroundTasks, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  BackgroundTasks tasks("test", 1, 60s);
  Gate started;
  std::atomic<bool> firstFinished{false}, queuedRan{false};
  ASSERT_TRUE(tasks.Submit([&](const Ticket& t) {
    started.open.set_value();
    t.WaitSuperseded(60s);
    std::this_thread::sleep_for(20ms);  // still running when Shutdown starts to wait
    firstFinished = true;
  }));
  ASSERT_TRUE(tasks.Submit([&](const Ticket&) { queuedRan = true; }));
  started.opened.wait();
  EXPECT_TRUE(tasks.Shutdown());
  EXPECT_TRUE(firstFinished);
  EXPECT_FALSE(queuedRan);
  // Refused once shut down, and a second Shutdown has nothing to do.
  EXPECT_FALSE(tasks.Submit([&](const Ticket&) { queuedRan = true; }));
  EXPECT_FALSE(tasks.Run([&](const Ticket&) { queuedRan = true; }));
  EXPECT_TRUE(tasks.Shutdown());
  EXPECT_FALSE(queuedRan);
}

TEST(CoreBackgroundTasks, AHungTaskIsLeftBehindAfterTheBoundWithItsStateKept) {
  // What the hung task uses is its own, as the header asks.
  auto hang = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  auto sawSupersede = std::make_shared<std::atomic<int>>(-1);
  {
    BackgroundTasks tasks("test", 1, 200ms);
    ASSERT_TRUE(tasks.Submit([hang, started, sawSupersede](const Ticket& t) {
      started->open.set_value();
      hang->opened.wait();
      // The owner is gone by now; its ticket still answers.
      *sawSupersede = t.Superseded() ? 1 : 0;
    }));
    started->opened.wait();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(tasks.Shutdown());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
    EXPECT_GE(BackgroundTasks::ReapLeftBehind(), 1);
    EXPECT_FALSE(tasks.Shutdown());  // and once more, at destruction
  }
  hang->open.set_value();
  // Once it ends, its thread is joined, not leaked.
  for (int i = 0; i < 1000 && BackgroundTasks::ReapLeftBehind() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(BackgroundTasks::ReapLeftBehind(), 0);
  EXPECT_EQ(sawSupersede->load(), 1);
}

}  // namespace
}  // namespace quenlark::core
