// The main window on a real X11 desktop (Xvfb, openbox, a tray host that starts two seconds
// after the program), driven with real input through xdotool: the tray icon appears when the
// tray does and only then does the title-bar close hide the window; the wheel over a volume
// slider scrolls the board; "Add a new sound" opens the editor on the collection shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "support/audio_fixtures.h"
#include "support/board_buttons.h"
#include "support/qt_events.h"
#include "support/qt_screenshots.h"
#include "support/silent_engine.h"
#include "ui/about_window.h"
#include "ui/application_window/application_window.h"
#include "ui/resources/resources.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/state_panel.h"
#include "ui/systemtray_menu.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui {
namespace {

namespace ts = quenlark::test_support;

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(20);
  return done();
}

using ts::PumpFor;

// Real pointer input through the X server.
void PointerTo(QPoint global) { std::system(fmt::format("xdotool mousemove {} {}", global.x(), global.y()).c_str()); }
void Click(int button, int times = 1) {
  std::system(fmt::format("xdotool click --repeat {} --delay 30 {}", times, button).c_str());
}

std::string Config(int emptyCollections, int sounds) {
  std::string cols;
  for (int i = 0; i < emptyCollections; ++i) {
    cols += fmt::format(R"({{"id":"e{}","name":"Empty {}","sounds":[]}},)", i, i);
  }
  std::string list;
  const std::string mp3 = sounds ? ts::SharedMp3(ts::Mp3Options{}) : std::string();
  for (int i = 0; i < sounds; ++i) {
    if (i) list += ",";
    list += fmt::format(R"({{"id":"s{}","label":"Sound {}","file":"{}","volume":0.5,"position":{}}})", i, i, mp3, i);
  }
  cols += fmt::format(R"({{"id":"big","name":"Forty","sounds":[{}]}})", list);
  return R"({"audio":{"sampleRate":44100},"collections":[)" + cols + "]}";
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = toolkit::NewApplication("com.quenlark.test.xcb");
    path_ = dir_.File("config.json");
  }
  std::unique_ptr<application_window::ApplicationWindow> Build(const std::string& config) {
    EXPECT_TRUE(ts::WriteFile(path_, config));
    return application_window::NewApplicationWindow({
        .App = app_,
        .WindowTitle = "Quenlark xcb test",
        .CoreAudioSystem = std::make_shared<test_support::SilentEngine>(),
        .SoundInfoProvider = collection::NewSoundInfoProvider(path_),
        .CollectionService = collection::NewCollectionService(path_),
        .HasSystemTray = nullptr,
    });
  }
  std::shared_ptr<toolkit::Application> app_;
  ts::TempDir dir_;
  std::string path_;
};

// Runs first: the tray host starts two seconds after the process.
TEST_F(Desktop, ATrayThatAppearsLaterGetsTheIconAndOnlyThenCloseHides) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto w = Build(Config(1, 0));
  auto about = NewAboutWindow(app_);
  auto tray = NewSystemTrayService(app_);
  auto menu = NewSystemTrayMenu(tray.get(), {w.get(), about.get(), &resources::ResourceSystrayiconPng});
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "the tray host was already there";

  // No tray yet: closing must not lose the window. The window manager minimises it in its
  // own time.
  EXPECT_FALSE(w->GetWindow()->close());
  EXPECT_TRUE(WaitFor([&] { return w->GetWindow()->isMinimized(); })) << "the window was not minimised";
  EXPECT_TRUE(w->GetWindow()->isVisible());
  w->ShowSoundBoard();

  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000)) << "no tray host started";
  ASSERT_TRUE(WaitFor([&] { return app_->SystemTray() && app_->SystemTray()->isVisible(); }, 5000))
      << "the icon was not installed when the tray appeared";
  EXPECT_FALSE(app_->SystemTray()->icon().isNull());

  EXPECT_FALSE(w->GetWindow()->close());
  PumpFor(200);
  EXPECT_FALSE(w->GetWindow()->isVisible());
  // The tray's "Soundboard" brings it back.
  for (QAction* a : menu->actions()) {
    if (a->text() == "Soundboard") a->trigger();
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  w->Close();
}

TEST_F(Desktop, TheWheelOverVolumeSlidersScrollsTheBoardAndChangesNoVolume) {
  auto w = Build(Config(0, 40));
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  w->SoundBoardView()->SelectCollection("big");
  auto grid = w->SoundBoardView()->GetSoundGrid();
  ASSERT_TRUE(ts::ButtonsAppear(*grid, {"s0", "s1"}));
  // A button sets its slider's start value in a task of its own, after it is made.
  ASSERT_TRUE(WaitFor([&] { return grid->Button("s0")->VolumeSlider()->value() == 50; }))
      << "the first slider shows " << grid->Button("s0")->VolumeSlider()->value();
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0);

  // Every button shows its waveform on screen, once its picture has been read and painted.
  {
    int waveform = 0;
    WaitFor([&] {
      auto* b = grid->Button("s1");
      const QPoint origin = b->mapTo(w->GetWindow(), QPoint(0, 0));
      const QImage shot = w->GetWindow()->screen()->grabWindow(w->GetWindow()->winId()).toImage();
      waveform = 0;
      for (int y = 0; y < b->height(); ++y) {
        const QColor c = shot.pixelColor(origin.x() + b->width() / 2, origin.y() + y);
        if (c.blue() > 200 && c.red() < 120) ++waveform;
      }
      return waveform > 5;
    });
    EXPECT_GT(waveform, 5) << "no waveform drawn on the second button";
  }

  QSlider* slider = grid->Button("s0")->VolumeSlider();
  PointerTo(slider->mapToGlobal(slider->rect().center()));
  PumpFor(200);
  Click(5, 40);  // wheel down
  // xdotool returns once the X server has the clicks; the board takes them in its own time.
  ASSERT_TRUE(WaitFor([&] { return area->verticalScrollBar()->value() == area->verticalScrollBar()->maximum(); }))
      << "the wheel scrolled to " << area->verticalScrollBar()->value() << " of " << area->verticalScrollBar()->maximum();
  // The last buttons, made as they came into sight, with their records' volume: a button sets
  // its slider in a task of its own, so each is given the time to run it.
  ASSERT_TRUE(ts::ButtonsAppear(*grid, {"s36", "s37", "s38", "s39"}));
  std::string moved;
  int buttons = 0;
  WaitFor([&] {
    moved.clear();
    buttons = 0;
    for (int i = 0; i < 40; ++i) {
      auto* b = grid->Button(fmt::format("s{}", i));
      if (!b) continue;
      ++buttons;
      if (b->VolumeSlider()->value() != 50) moved += fmt::format(" s{}: {}", i, b->VolumeSlider()->value());
    }
    return moved.empty();
  });
  EXPECT_EQ(moved, "") << "sliders away from the records' volume";
  EXPECT_GT(buttons, 10);
  w->Close();
}

// Every widget shown as a window of its own, with its title.
class WindowShows : public QObject {
 public:
  std::vector<std::string> shown;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      if (auto* widget = qobject_cast<QWidget*>(o); widget && widget->isWindow()) {
        shown.push_back(fmt::format("{} '{}'", widget->metaObject()->className(), widget->windowTitle().toStdString()));
      }
    }
    return false;
  }
};

// The windows the window manager manages, as wmctrl lists them.
int ManagedWindows() {
  FILE* out = popen("wmctrl -l 2>/dev/null", "r");
  if (!out) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
  pclose(out);
  return lines;
}

TEST_F(Desktop, ALoadMapsNoWindowButTheMainOne) {
  auto w = Build(Config(0, 40));
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  PumpFor(300);
  const int managed = ManagedWindows();
  WindowShows shows;
  qApp->installEventFilter(&shows);
  w->SoundBoardView()->SelectCollection("big");
  auto grid = w->SoundBoardView()->GetSoundGrid();
  int mostManaged = managed;
  ASSERT_TRUE(WaitFor([&] {
    mostManaged = std::max(mostManaged, ManagedWindows());
    return grid->ButtonCount() == 40 && grid->Button("s0") && grid->Button("s0")->isVisible();
  }));
  // The buttons further down are made as they come into sight.
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(area, nullptr);
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  ASSERT_TRUE(WaitFor([&] {
    mostManaged = std::max(mostManaged, ManagedWindows());
    return grid->Button("s39") && grid->Button("s39")->isVisible();
  }));
  PumpFor(300);
  mostManaged = std::max(mostManaged, ManagedWindows());
  qApp->removeEventFilter(&shows);
  EXPECT_TRUE(shows.shown.empty()) << shows.shown.size() << " windows shown during the load, the first a "
                                   << (shows.shown.empty() ? std::string() : shows.shown.front());
  EXPECT_EQ(mostManaged, managed) << "the window manager framed windows during the load";
  w->Close();
}

TEST_F(Desktop, AddANewSoundOpensTheEditorOnTheCollectionShown) {
  // The editor starts on the first collection, "Empty 0"; the board shows the second.
  auto w = Build(Config(2, 0));
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  w->SoundBoardView()->SelectCollection("e1");
  sound_board::StatePanel* panel = w->SoundBoardView()->GetStatePanel();
  ASSERT_TRUE(WaitFor([&] { return panel->Button() && panel->Button()->isVisible(); }));
  ASSERT_EQ(panel->Button()->text(), "Add a new sound");
  PumpFor(300);
  PointerTo(panel->Button()->mapToGlobal(panel->Button()->rect().center()));
  PumpFor(200);
  Click(1);
  ASSERT_TRUE(WaitFor([&] { return w->CurrentContent() != w->SoundBoardView()->GetContainer(); }, 3000));
  QWidget* editor = w->CurrentContent();
  auto* selector = editor->findChild<QComboBox*>();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->currentText(), "Empty 1");
  auto* tabs = editor->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Add sound");
  w->Close();
}


// Long labels, and right-to-left ones, are elided in their place: neither the drop-down, the
// loading messages nor the buttons make the window wider, at any step of the load.
TEST_F(Desktop, LongAndArabicLabelsNeverWidenTheWindow) {
  const std::string mp3 = ts::SharedMp3(ts::Mp3Options{});
  const std::string longName(160, 'W');
  const std::string arabic = "\u0645\u0633\u062a\u0648\u062f\u0639 \u0627\u0644\u0623\u0635\u0648\u0627\u062a "
                             "\u0627\u0644\u0637\u0648\u064a\u0644 \u062c\u062f\u0627 \u0644\u0644\u062a\u062c\u0631\u0628\u0629 "
                             "\u0648\u0627\u0644\u0627\u062e\u062a\u0628\u0627\u0631 \u0641\u064a \u0627\u0644\u0646\u0627\u0641\u0630\u0629 "
                             "\u0627\u0644\u0631\u0626\u064a\u0633\u064a\u0629 \u0644\u0644\u0628\u0631\u0646\u0627\u0645\u062c";
  std::string sounds;
  for (int i = 0; i < 3; ++i) {
    const std::string& label = i == 1 ? arabic : longName;
    sounds += fmt::format(R"({}{{"id":"s{}","label":"{} {}","file":"{}","volume":0.5,"position":{}}})", i ? "," : "", i,
                          label, i, mp3, i);
  }
  auto w = Build(fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[)"
                             R"({{"id":"long","name":"{}","sounds":[{}]}},{{"id":"ar","name":"{}","sounds":[]}}]}})",
                             longName, sounds, arabic));
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  PumpFor(300);
  const QSize start = w->GetWindow()->size();
  EXPECT_EQ(start, QSize(800, 600));
  int widest = start.width();
  for (const char* id : {"long", "ar", "long"}) {
    SCOPED_TRACE(id);
    w->SoundBoardView()->SelectCollection(id);
    auto grid = w->SoundBoardView()->GetSoundGrid();
    QElapsedTimer t;
    t.start();
    // Sampled through the load: its progress messages carry the labels too.
    while (t.elapsed() < 10000) {
      widest = std::max(widest, w->GetWindow()->width());
      if (std::string(id) == "long" ? grid->ButtonCount() == 3 && grid->Button("s2") && grid->Button("s2")->isVisible()
                                    : t.elapsed() > 1000) {
        break;
      }
      QTest::qWait(10);
    }
    PumpFor(300);
    widest = std::max(widest, w->GetWindow()->width());
  }
  EXPECT_EQ(widest, 800);
  EXPECT_EQ(w->GetWindow()->size(), start);
  EXPECT_EQ(w->GetWindow()->geometry().width(), 800);
  ts::KeepScreenshot(w->GetWindow()->screen()->grabWindow(w->GetWindow()->winId()).toImage(), "board_xcb/long_labels");
  w->Close();
}

}  // namespace
}  // namespace quenlark::ui
