// Background tasks of a view: the newest task's results reach the UI thread, a superseded
// task's never do, a superseded task not yet started never runs, and quitting waits for a
// hung task only up to the bound.
#include "ui/toolkit/background_tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/qt_events.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui::toolkit {
namespace {

using Ticket = BackgroundTasks::Ticket;

bool PumpUntil(const std::function<bool()>& done, int ms = 5000) { return quenlark::test_support::ProcessUntil(done, ms); }

TEST(BackgroundTasks, OnlyTheNewestTaskDeliversAndQueuedSupersededOnesNeverRun) {
  auto app = NewApplication("com.quenlark.test.tasks");
  BackgroundTasks tasks("test", 1);
  std::vector<std::string> delivered;
  std::promise<void> releaseFirst;
  std::shared_future<void> release = releaseFirst.get_future().share();
  std::atomic<bool> firstStarted{false}, secondRan{false}, thirdDone{false};

  tasks.Run([&, release](const Ticket& t) {
    firstStarted = true;
    release.wait();
    t.Post([&] { delivered.push_back("first"); });
  });
  ASSERT_TRUE(PumpUntil([&] { return firstStarted.load(); }));
  // One worker, busy: the second waits in the queue and is superseded there by the third.
  tasks.Run([&](const Ticket&) { secondRan = true; });
  tasks.Run([&](const Ticket& t) {
    t.Post([&] { delivered.push_back("third"); });
    thirdDone = true;
  });
  releaseFirst.set_value();
  ASSERT_TRUE(PumpUntil([&] { return thirdDone.load() && !delivered.empty(); }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(delivered, std::vector<std::string>{"third"});
  EXPECT_FALSE(secondRan.load());

  // Superseded without a new task: nothing more lands.
  std::promise<void> go;
  std::shared_future<void> goF = go.get_future().share();
  std::atomic<bool> fourthStarted{false}, fourthDone{false};
  tasks.Run([&, goF](const Ticket& t) {
    fourthStarted = true;
    goF.wait();
    EXPECT_TRUE(t.Superseded());
    t.Post([&] { delivered.push_back("fourth"); });
    fourthDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return fourthStarted.load(); }));
  tasks.Supersede();
  go.set_value();
  ASSERT_TRUE(PumpUntil([&] { return fourthDone.load(); }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(delivered, std::vector<std::string>{"third"});
  EXPECT_TRUE(tasks.Shutdown());
}

TEST(BackgroundTasks, ShutdownWaitsForAHungTaskOnlyUpToTheBound) {
  auto app = NewApplication("com.quenlark.test.tasks");
  // The hung task outlives the test's objects, so it owns what it waits on.
  auto hang = std::make_shared<std::promise<void>>();
  std::shared_future<void> hung = hang->get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  BackgroundTasks tasks("test", 1, std::chrono::milliseconds(300));
  tasks.Run([hung, started](const Ticket&) {
    *started = true;
    hung.wait();
  });
  ASSERT_TRUE(PumpUntil([&] { return started->load(); }));
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(tasks.Shutdown());
  EXPECT_GE(t.elapsed(), 250);
  EXPECT_LT(t.elapsed(), 3000);
  // Later tasks are refused once shut down.
  bool ran = false;
  tasks.Run([&](const Ticket&) { ran = true; });
  PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(ran);
  hang->set_value();
  // Left behind, not detached: once it ends, its thread is joined.
  for (int i = 0; i < 1000 && core::BackgroundTasks::ReapLeftBehind() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(core::BackgroundTasks::ReapLeftBehind(), 0);
}

}  // namespace
}  // namespace quenlark::ui::toolkit
