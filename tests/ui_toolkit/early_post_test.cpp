// Tests that need a process without an application object at their start.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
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

  qputenv("GTK_THEME", "Adwaita:dark");  // the desktop asks for dark
  auto app = tk::NewApplication("com.quenlark.early");
  EXPECT_EQ(app->GetSettings().ThemeVariant(), quenlark::ui::theme::kVariantDark);
  tk::RunOnUiThread([&] { seen.push_back(3); });
  tk::RunOnUiThread([&] { app->Quit(); });
  EXPECT_TRUE(seen.empty());
  app->Run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// The event loop's end, in the same process: closing one window while another is hidden
// keeps it running; closing the last one ends it.
TEST(Application, LoopEndsWhenTheLastExistingWindowCloses) {
  auto app = tk::NewApplication("com.quenlark.early");
  auto shown = std::make_unique<QWidget>();
  auto hidden = std::make_unique<QWidget>();
  auto never = std::make_unique<QWidget>();  // never shown: does not count
  shown->show();
  hidden->show();
  hidden->hide();

  auto later = std::make_unique<QWidget>();  // made early, shown only after the first closes
  bool stillRunning = false;
  tk::RunOnUiThread([&] {
    shown->close();
    later->show();
    later->close();
    later->show();
    tk::RunOnUiThread([&] {
      stillRunning = true;
      later->close();
      hidden->show();
      hidden->close();  // the last one: the loop ends by itself
    });
  });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_TRUE(stillRunning);

  // The splash closes and, in the same task, a window never shown before appears.
  auto splash = std::make_unique<QWidget>(nullptr, Qt::SplashScreen);
  auto mainWindow = std::make_unique<QWidget>();
  splash->show();
  bool mainShown = false;
  tk::RunOnUiThread([&] {
    splash->close();
    mainWindow->show();
    tk::RunOnUiThread([&] {
      mainShown = mainWindow->isVisible();
      mainWindow->close();
    });
  });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_TRUE(mainShown);

  // An intercepted close (the window only hides) does not end the loop.
  class Hider : public QWidget {
   protected:
    void closeEvent(QCloseEvent* e) override {
      e->ignore();
      hide();
    }
  };
  Hider hider;
  hider.show();
  bool afterIntercept = false;
  tk::RunOnUiThread([&] {
    hider.close();
    tk::RunOnUiThread([&] {
      afterIntercept = true;
      app->Quit();
    });
  });
  app->Run();
  EXPECT_TRUE(afterIntercept);
}
