// The splash window: both kinds, the status line posted to the UI thread, Show after Close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <thread>
#include <QLabel>
#include <QTest>

#include "ui/resources/resources.h"
#include "ui/splash_window/splash_window.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui::splash_window {
namespace {

std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.test.splash"); }

// The window size set here is the one the tests of both kinds compare with the real window, so the
// figures have to change together.
SplashOptions ManagerOptions() {
  return SplashOptions{.ImagePath = "", .ImageResource = &resources::ResourceSplashPng, .WindowSize = QSizeF(300, 223)};
}

// Searches all descendants by object name and gives null when there is none, which is why callers
// assert on the result before reading its geometry.
QLabel* Status(QWidget* window) { return window->findChild<QLabel*>("splashStatus"); }
QWidget* Picture(QWidget* window) { return window->findChild<QWidget*>("splashPicture"); }

TEST(SplashWindow, OffscreenDriverGetsTheClassicWindowWithTheStatusBelowThePicture) {
  auto app = App();
  // Checked first because the rest depends on it: without a desktop driver the factory has to pick
  // the classic window over the borderless one.
  ASSERT_FALSE(app->IsDesktopDriver());
  auto splash = NewSoundboardSplashUI(app, ManagerOptions());
  QWidget* w = splash->Window();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(splash->Borderless());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->windowTitle().isEmpty());
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w->size(), QSize(300, 223));
  EXPECT_EQ(splash->StatusText(), "Loading...");

  splash->Show();
  // Geometry is compared only once the window is exposed, when the layout has placed the picture
  // and the label.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QWidget* picture = Picture(w);
  QLabel* status = Status(w);
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(status, nullptr);
  // QRect::bottom() is the last row inside the rectangle, so a label starting right under the
  // picture passes, and so does one with a gap.
  EXPECT_GE(status->geometry().top(), picture->geometry().bottom());
  // The mask drops the vertical alignment bits, leaving that part of the setting free.
  EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  splash->Close();
}

TEST(SplashWindow, BorderlessKindHasNoTitleBarAndWhiteBoldStatusOverThePicture) {
  auto app = App();
  // Built directly, since the factory would return the classic kind under this driver.
  auto kind = newBorderLessSplashWindow(ManagerOptions());
  QWidget* w = kind->Window();
  EXPECT_TRUE(kind->Borderless());
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w->windowType(), Qt::SplashScreen);
  EXPECT_EQ(w->size(), QSize(300, 223));
  EXPECT_EQ(kind->StatusText(), "Loading...");

  kind->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QLabel* status = Status(w);
  QWidget* picture = Picture(w);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(picture, nullptr);
  // The picture fills the window; the status line lies over its lower edge.
  EXPECT_EQ(picture->geometry(), w->rect());
  EXPECT_TRUE(picture->geometry().contains(status->geometry()));
  // Together with the containment check this places the whole label in the lower half of the
  // picture: in a window 223 high its top must be below row 111.
  EXPECT_GT(status->geometry().top(), w->height() / 2);
  EXPECT_TRUE(status->font().bold());
  EXPECT_EQ(status->font().pixelSize(), 12);
  EXPECT_NE(status->styleSheet().indexOf("rgba(255, 255, 255, 255)"), -1);

  // The picture really is drawn: the middle of the window is not the plain background.
  const QImage shot = w->grab().toImage();
  const QColor bg = w->palette().color(QPalette::Window);
  // Samples the centre column a third of the way down, at (150, 74) for an unscaled 300 x 223
  // grab, well above the status line, so label text cannot satisfy the check.
  EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() / 3), bg);
  kind->Close();
}

TEST(SplashWindow, StatusChangesOnTheUiThreadInPostedOrder) {
  auto app = App();
  auto splash = NewSoundboardSplashUI(app, ManagerOptions());
  splash->UpdateStatus("Initializing application...");
  splash->UpdateStatus("Ready! Starting soundboard...");
  EXPECT_EQ(splash->StatusText(), "Loading...");  // not before the UI thread runs the posts
  QApplication::processEvents();
  // Both posts have run by now and the later one wins; run in the opposite order, they would leave
  // the "Initializing" text.
  EXPECT_EQ(splash->StatusText(), "Ready! Starting soundboard...");
}

TEST(SplashWindow, StatusFromAnotherThreadReachesTheLabel) {
  auto app = App();
  auto splash = NewSoundboardSplashUI(app, ManagerOptions());
  // Joining first guarantees that UpdateStatus has returned and its post is queued before the
  // events are processed below.
  std::thread([&] { splash->UpdateStatus("from a worker"); }).join();
  QApplication::processEvents();
  EXPECT_EQ(splash->StatusText(), "from a worker");
}

TEST(SplashWindow, ClosedSplashIsGoneAndShowOnlyWarns) {
  auto app = App();
  auto splash = NewSoundboardSplashUI(app, ManagerOptions());
  splash->Show();
  // QPointer turns null by itself when the widget is destroyed, so the test can tell a deleted
  // window from one that is merely hidden.
  QPointer<QWidget> w = splash->Window();
  splash->Close();
  EXPECT_EQ(splash->Window(), nullptr);
  EXPECT_TRUE(w.isNull());
  splash->UpdateStatus("late");  // nothing left to update
  // Gives the late post its chance to run, so touching the destroyed label would show up here.
  QApplication::processEvents();

  ::testing::internal::CaptureStdout();
  splash->Show();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Splash window not available"), std::string::npos) << out;
  EXPECT_NE(out.find("level=WARN"), std::string::npos) << out;
}

TEST(SplashWindow, ClassicKindReadsAPictureFileWhenNoResourceIsGiven) {
  auto app = App();
  const QString path = QDir::temp().filePath("quenlark-splash-test.png");
  QImage red(60, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(path));
  // With a null resource the picture can come only from the path.
  auto kind = newClassicSplashWindow(SplashOptions{.ImagePath = path.toStdString(), .ImageResource = nullptr,
                                                   .WindowSize = QSizeF(120, 100)});
  kind->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(kind->Window()));
  QWidget* picture = Picture(kind->Window());
  const QImage shot = picture->grab().toImage();
  // A solid fill keeps its colour when scaled, so the centre must be pure red whatever size the 60
  // x 40 picture is drawn at.
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));
  kind->Close();
  QFile::remove(path);
}

}  // namespace
}  // namespace quenlark::ui::splash_window
