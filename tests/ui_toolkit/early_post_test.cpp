// Tasks posted before the application object exists run, in order, once its loop runs.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ui/toolkit/application.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace tk = quenlark::ui::toolkit;

TEST(RunOnUiThread, TasksPostedBeforeTheApplicationRunOnceItRuns) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  std::vector<int> seen;
  tk::RunOnUiThread([&] { seen.push_back(1); });
  std::thread worker([&] { tk::RunOnUiThread([&] { seen.push_back(2); }); });
  worker.join();

  auto app = tk::NewApplication("com.quenlark.early");
  tk::RunOnUiThread([&] { seen.push_back(3); });
  tk::RunOnUiThread([&] { app->Quit(); });
  EXPECT_TRUE(seen.empty());
  app->Run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}
