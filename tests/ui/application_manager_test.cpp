// The application manager: theme names, what it builds, the start-up sequence from the splash
// window to the board, and quitting through the sidebar while a sound plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "support/audio_fixtures.h"
#include "support/silent_engine.h"
#include "ui/application_manager.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/state_panel.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::ui {
namespace {

namespace ts = quenlark::test_support;

std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.test.ui"); }

using test_support::SilentEngine;

// Calls step every few milliseconds inside the event loop until it returns true; the loop is
// ended after a generous bound should the awaited state never come.
class Watcher {
 public:
  // The timers fire only while an event loop runs, so a Watcher is made before Start and does its
  // work inside it. The callbacks hold this, and end with the timers, which are members.
  explicit Watcher(std::function<bool()> step) : step_(std::move(step)) {
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      // The timer ticks on after success, but step is not called again. Returning true does not
      // end the loop: step has to do that itself, by a click on the close item or by Quit.
      if (!done_ && step_()) done_ = true;
    });
    tick_.start(10);
    guard_.setSingleShot(true);
    QObject::connect(&guard_, &QTimer::timeout, [this] {
      timedOut_ = true;
      QApplication::quit();
    });
    // Success does not stop this timer, so a loop that fails to end after step's last action is
    // also broken off and reported by timedOut.
    guard_.start(60000);
  }
  bool timedOut() const { return timedOut_; }

 private:
  std::function<bool()> step_;
  QTimer tick_, guard_;
  bool done_ = false, timedOut_ = false;
};

// Counts show events as they arrive, so a window shown and hidden again between two ticks of a
// Watcher is still noticed. It has to be installed before Start.
class ShowSpy final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++shows;
    // False lets the event go on to the window.
    return false;
  }
  int shows = 0;
};

// Gives each test its own configuration file and builds managers on it. Tests keep the manager in
// a local variable, so it is gone before the application and the folder are released.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = App();
    path_ = dir_.File("config.json");
    ASSERT_TRUE(ts::WriteFile(path_, R"({"audio":{"sampleRate":44100},"collections":[{"id":"c1","name":"Drums","sounds":[]}]})"));
  }

  // Both services read path_, so a test that needs other collections rewrites that file before
  // calling this. Without an engine the manager gets a SilentEngine.
  std::unique_ptr<ApplicationManager> Build(std::shared_ptr<audio::CoreAudioSystemInterface> engine = nullptr) {
    return NewApplicationManager(SoundboardUIOptions{
        .App = app_,
        .SoundInfoProvider = collection::NewSoundInfoProvider(path_),
        .CollectionService = collection::NewCollectionService(path_),
        .ThemeName = "",
        .SplashOptions = nullptr,
        .CoreAudioSystem = engine ? engine : std::make_shared<SilentEngine>(),
        .MainWindowTitle = "",
    });
  }

  // The first button at the bottom of the sidebar; clicking it ends the event loop, which is how
  // the tests below get Start to return.
  static QPushButton* CloseItem(ApplicationManager& m) {
    return m.GetApplicationWindow()->GetSidebarLayout()->BottomButtons().at(0);
  }

  std::shared_ptr<toolkit::Application> app_;
  ts::TempDir dir_;
  std::string path_;
};

TEST(SetAppTheme, NamesAreComparedExactly) {
  auto app = App();
  struct Case {
    std::string name;
    toolkit::ThemePtr theme;  // nullptr: the default theme
    std::string record;       // the "theme" attribute of "Theme set"; empty: no record
  };
  const std::vector<Case> cases = {
      {"dark", toolkit::DarkTheme(), "Dark"},
      {"light", toolkit::LightTheme(), "Light"},
      {"Dark", nullptr, "System Default"},
      {"solarized", nullptr, "System Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the light theme shows that an unknown name resets the theme: if it were merely
    // ignored, the light theme would remain and the check below would fail.
    app->GetSettings().SetTheme(toolkit::LightTheme());
    ::testing::internal::CaptureStdout();
    setAppTheme(*app, c.name);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const toolkit::ThemePtr now = app->GetSettings().Theme();
    if (c.theme) {
      EXPECT_EQ(now, c.theme);
    } else {
      // The default theme is recognised by ruling out the two named ones.
      EXPECT_NE(now, toolkit::DarkTheme());
      EXPECT_NE(now, toolkit::LightTheme());
    }
    // The log may write the value bare or in quotes, as for System Default with its space. The
    // line end or closing quote keeps a longer value from matching.
    const bool bare = out.find("msg=\"Theme set\" theme=" + c.record + "\n") != std::string::npos;
    const bool quoted = out.find("msg=\"Theme set\" theme=\"" + c.record + "\"") != std::string::npos;
    EXPECT_TRUE(bare || quoted) << out;
  }
  // An empty name changes nothing and logs nothing.
  app->GetSettings().SetTheme(toolkit::DarkTheme());
  ::testing::internal::CaptureStdout();
  setAppTheme(*app, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Theme set"), std::string::npos);
  EXPECT_EQ(app->GetSettings().Theme(), toolkit::DarkTheme());
  app->GetSettings().SetTheme(toolkit::SystemDefaultTheme());
}

TEST_F(Manager, BuildsEverythingHidden) {
  auto m = Build();
  EXPECT_EQ(m->App(), app_);
  ASSERT_NE(m->GetApplicationWindow(), nullptr);
  EXPECT_EQ(m->GetApplicationWindow()->GetWindow()->windowTitle(), QString::fromUtf8("🎵 Quenlark Soundboard"));
  EXPECT_FALSE(m->GetApplicationWindow()->IsVisible());
  ASSERT_NE(m->GetSplashWindow(), nullptr);
  EXPECT_FALSE(m->GetSplashWindow()->Window()->isVisible());
  EXPECT_EQ(m->GetSplashWindow()->Window()->size(), QSize(300, 223));
  ASSERT_NE(m->GetAboutWindow(), nullptr);
  EXPECT_FALSE(m->GetAboutWindow()->isVisible());
  ASSERT_NE(m->GetSystrayMenu(), nullptr);
  // A desktop tray gets the toolkit's separator and "Quit" after the three items.
  const bool tray = app_->SystemTray() != nullptr;
  ASSERT_EQ(m->GetSystrayMenu()->actions().size(), tray ? 5 : 3);
  if (tray) {
    EXPECT_EQ(m->GetSystrayMenu()->actions().back()->text(), "Quit");
  }
}

TEST_F(Manager, SplashShowsTheReadyTextThenGivesWayToTheBoard) {
  auto m = Build();
  ShowSpy splashShows;
  m->GetSplashWindow()->Window()->installEventFilter(&splashShows);
  std::vector<QString> statuses;
  bool mainShownUnderSplash = false;
  bool boardShownAfter = false;
  // Runs on every tick inside Start. As long as the splash window exists it only collects what it
  // sees; the first tick without one marks the hand-over, where the board is judged and the
  // program closed.
  Watcher watcher([&] {
    application_window::ApplicationWindow* w = m->GetApplicationWindow();
    if (auto* splash = m->GetSplashWindow()) {
      // Notes a text only when it changes. A text shown for less than a tick can be missed, so
      // just the last one is checked afterwards.
      if (statuses.empty() || statuses.back() != splash->StatusText()) statuses.push_back(splash->StatusText());
      if (w->GetWindow()->isVisible()) mainShownUnderSplash = true;
      return false;
    }
    // Read before the click below, which closes the program.
    boardShownAfter = w->IsVisible() && w->GetSidebarLayout()->MainContent() == w->SoundBoardView()->GetContainer() &&
                      w->SoundBoardView()->GetStatePanel()->MessageText() == "Select a collection from the dropdown above.";
    QTest::mouseClick(CloseItem(*m), Qt::LeftButton);
    return true;
  });
  // Blocks until the loop ends, so the values the watcher collected are complete from here on.
  m->Start();
  ASSERT_FALSE(watcher.timedOut());
  EXPECT_EQ(splashShows.shows, 1);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Ready! Starting soundboard...");
  EXPECT_FALSE(mainShownUnderSplash);
  EXPECT_TRUE(boardShownAfter);
  EXPECT_EQ(m->GetSplashWindow(), nullptr);
}

TEST_F(Manager, WithoutSplashTheSequenceRunsBeforeTheLoopAndTheSplashIsNeverShown) {
  auto m = Build();
  ShowSpy splashShows;
  // The splash window is built in this mode too, so there is something to watch for a show event.
  m->GetSplashWindow()->Window()->installEventFilter(&splashShows);
  bool boardShown = false;
  Watcher watcher([&] {
    // A splash window still present means the hand-over is not finished, so look again at the next
    // tick.
    if (m->GetSplashWindow()) return false;
    boardShown = m->GetApplicationWindow()->IsVisible();
    QTest::mouseClick(CloseItem(*m), Qt::LeftButton);
    return true;
  });
  m->StartWithSplash(false);
  ASSERT_FALSE(watcher.timedOut());
  EXPECT_EQ(splashShows.shows, 0);
  EXPECT_TRUE(boardShown);
}

TEST_F(Manager, QuittingBeforeTheHandOverLeavesTheLateTransitionHarmless) {
  // Turns null when the widget is deleted, which proves that the manager took its window along at
  // the end of the block.
  QPointer<QWidget> mainWindow;
  {
    auto m = Build();
    mainWindow = m->GetApplicationWindow()->GetWindow();
    Watcher watcher([&] {
      // Quits at the first tick, about 10 ms into the loop, while the splash window is still
      // there.
      app_->Quit();
      return true;
    });
    m->Start();
    ASSERT_FALSE(watcher.timedOut());
    EXPECT_NE(m->GetSplashWindow(), nullptr);  // quit before the hand-over
  }
  EXPECT_TRUE(mainWindow.isNull());
  QApplication::processEvents();  // the transition posted by the worker finds no manager
}

// The run command's way out: the loop ends through "Close" while a sound plays, and the engine's
// Exit, which follows, leaves nothing playing.
TEST_F(Manager, CloseItemEndsTheLoopWhileASoundPlaysAndExitStopsIt) {
  ts::Mp3Options tone;
  // One second is enough because the sound is configured to loop: it cannot run out before the
  // close item is clicked.
  tone.seconds = 1.0;
  const std::string mp3 = ts::SharedMp3(tone);
  ASSERT_FALSE(mp3.empty());
  // Replaces the configuration from SetUp, and so must come before Build.
  ASSERT_TRUE(ts::WriteFile(path_, R"({"audio":{"sampleRate":44100},"collections":[{"id":"c1","name":"Tones","sounds":[)"
                                   R"({"id":"s1","label":"Tone","file":")" + mp3 +
                                       R"(","loop":true,"multi_shoot":false,"volume":0.5,"position":0}]}]})"));
  std::shared_ptr<audio::CoreAudioSystemInterface> engine = audio::NewCoreAudioSystem(
      audio::NewRealSpeaker(), audio::NewDefaultCache(), audio::NewDefaultFileSystem(), audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);
  ASSERT_TRUE(engine->Initialized());
  auto m = Build(engine);

  // The step reached so far, kept between ticks. Each tick does at most one step and then returns
  // to the loop, because the grid and the sound may need it to run before they are ready.
  enum { Board, Grid, Playing, Done } stage = Board;
  bool wasPlaying = false;
  Watcher watcher([&] {
    application_window::ApplicationWindow* w = m->GetApplicationWindow();
    switch (stage) {
      case Board:
        // Wait for both: the splash window gone and the main window up.
        if (m->GetSplashWindow() || !w->IsVisible()) return false;
        w->SoundBoardView()->SelectCollection("c1");
        stage = Grid;
        return false;
      case Grid: {
        widgets::SoundPanelWidget* button = w->SoundBoardView()->GetSoundGrid()->Button("s1");
        // The button may not exist yet, or not be shown, after the collection is chosen; try again
        // at the next tick.
        if (!button || !button->isVisible()) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        stage = Playing;
        return false;
      }
      case Playing: {
        auto [registered, sound] = engine->IsSoundRegisteredWithSoundID("s1");
        // The sound is looked at only when it is registered. Until it plays, the click has not
        // taken full effect and the stage stays.
        if (!registered || !sound->IsPlaying()) return false;
        wasPlaying = true;
        QTest::mouseClick(CloseItem(*m), Qt::LeftButton);
        stage = Done;
        return true;
      }
      // Not reached through the Watcher, which stops calling once the Playing stage has returned
      // true.
      case Done:
        return true;
    }
    return true;
  });
  m->Start();
  ASSERT_FALSE(watcher.timedOut());
  EXPECT_TRUE(wasPlaying);
  EXPECT_FALSE(m->GetApplicationWindow()->GetWindow()->isVisible());
  // Taken before Exit, so the sound can still be asked for its state once the engine no longer
  // lists it.
  std::vector<audio::CoreSoundPtr> instances = engine->GetAllInstancesBySoundID("s1");
  ASSERT_EQ(instances.size(), 1u);  // the loop ended with the sound still playing
  engine->Exit();
  EXPECT_EQ(engine->CountInstancesBySoundID("s1"), 0);
  // An empty list in the engine would not prove that the sound stopped, so the instance itself is
  // checked too.
  EXPECT_TRUE(instances[0]->IsClosed());
  EXPECT_FALSE(instances[0]->IsPlaying());
}

}  // namespace
}  // namespace quenlark::ui
