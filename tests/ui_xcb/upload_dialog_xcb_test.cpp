// The upload widget's file dialog on a real X11 desktop (Xvfb and openbox), typed into with
// real keys: the name field's completion list is a window of its own and must go with the
// dialog.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "examples/app.h"
#include "support/audio_fixtures.h"
#include "support/qt_screenshots.h"
#include "ui/widgets/file_upload_widget.h"

namespace quenlark::examples {
namespace {

namespace fs = std::filesystem;
namespace ts = quenlark::test_support;
namespace w = quenlark::ui::widgets;

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(20);
  return done();
}

// Every completion list on screen, whoever owns it; closes them, so that one left over does not
// hold the pointer and keyboard for what follows.
int CloseCompletionLists() {
  int n = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && qobject_cast<QAbstractItemView*>(top) && (top->windowFlags() & Qt::Popup) == Qt::Popup) {
      ++n;
      top->hide();
    }
  }
  return n;
}

// The whole screen: the list is a window of its own, outside the dialog's picture.
void Shot(const QString& name) {
  ts::KeepScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name);
}

TEST(UploadDialogOnX11, TheCompletionListGoesWithTheDialogAfterATypedPathAndReturn) {
  auto app = ExampleApp();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ts::TempDir dir;
  const fs::path music = fs::path(dir.path()) / "music";
  fs::create_directories(music);
  // Several names that share the typed start, so the list has something to offer.
  for (const char* name : {"tone.mp3", "tone-two.mp3", "tonal.mp3"}) std::ofstream(music / name) << "x";

  QWidget window;
  window.setWindowTitle("Upload dialog test");
  window.resize(700, 500);
  auto* layout = new QHBoxLayout(&window);
  w::FileUploadWidgetOptions o;
  o.BasePath = dir.File("cfg");
  o.AllowedFormats = {".mp3"};
  o.Parent = &window;
  w::FileUploadWidget* upload = w::NewFileUploadWidget(o);
  layout->addWidget(upload);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "the dialog made once and opened again");
    upload->UploadButton()->click();
    QFileDialog* dlg = upload->FileDialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    QLineEdit* name = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(WaitFor([&] { return name->hasFocus(); }));
    const std::string typed = (music / "tone.mp3").string();
    // The reused dialog offers the last pick: type over it.
    std::system("xdotool key ctrl+a");
    std::system(("xdotool type --delay 40 '" + typed + "'").c_str());
    ASSERT_TRUE(WaitFor([&] { return name->text().toStdString() == typed; }));
    QTest::qWait(300);
    std::system("xdotool key Return");
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
    QTest::qWait(500);
    Shot(round == 0 ? "widgets/upload_dialog_closed" : "widgets/upload_dialog_closed_again");
    EXPECT_EQ(CloseCompletionLists(), 0);
    EXPECT_TRUE(WaitFor([&] { return upload->GetCurrentFile() == "sounds/tone.mp3"; }))
        << "the pick shows as '" << upload->GetCurrentFile() << "'";
    upload->SetFile("");
  }
  window.close();
}

}  // namespace
}  // namespace quenlark::examples
