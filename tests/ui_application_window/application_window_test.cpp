// The main window on real services over a temporary configuration: sidebar, the board and
// editor views, the title-bar close with and without a tray, and quitting through "Close".
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "support/audio_fixtures.h"
#include "support/qt_events.h"
#include "support/silent_engine.h"
#include "ui/application_window/application_window.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/state_panel.h"

namespace quenlark::ui::application_window {
namespace {

namespace ts = quenlark::test_support;

using test_support::SilentEngine;

// Builds a configuration of collections without sounds, with IDs numbered by position: {"Drums",
// "Voices"} gives c0 for Drums and c1 for Voices, and an empty list gives "collections":[]. The
// names go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string ConfigWith(const std::vector<std::string>& names) {
  std::string cols;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) cols += ",";
    cols += "{\"id\":\"c" + std::to_string(i) + "\",\"name\":\"" + names[i] + "\",\"sounds\":[]}";
  }
  return "{\"audio\":{\"sampleRate\":44100},\"collections\":[" + cols + "]}";
}

class MainWindow : public ::testing::Test {
 protected:
  // The file is written before any window exists because the window reads it while it is being
  // built. Tests that need other content overwrite it before calling Build.
  void SetUp() override {
    app_ = toolkit::NewApplication("com.quenlark.test.window");
    path_ = dir_.File("config.json");
    ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({"Drums", "Voices"})));
  }

  // Each call makes a new window with new services on path_. Rewriting that file is how a test
  // changes what the window finds on its next read. The tray answer is passed as a function and
  // defaults to "there is one".
  std::unique_ptr<ApplicationWindow> Build(std::function<bool()> hasTray = [] { return true; }) {
    return NewApplicationWindow(ApplicationWindowOptions{
        .App = app_,
        .WindowTitle = "🎵 Quenlark Soundboard",
        .CoreAudioSystem = std::make_shared<SilentEngine>(),
        .SoundInfoProvider = collection::NewSoundInfoProvider(path_),
        .CollectionService = collection::NewCollectionService(path_),
        .HasSystemTray = std::move(hasTray),
    });
  }

  // What the layout really shows. Tests compare it with CurrentContent(), which is the window's
  // own record, because the two can differ when the editor is not available.
  static QWidget* MainArea(const ApplicationWindow& w) { return w.GetSidebarLayout()->MainContent(); }
  // Index 0 is "Sound Boards" and 1 is "Collections"; at() throws on an index that has no button.
  static QPushButton* Item(const ApplicationWindow& w, int top) { return w.GetSidebarLayout()->TopButtons().at(top); }
  static QPushButton* CloseItem(const ApplicationWindow& w) { return w.GetSidebarLayout()->BottomButtons().at(0); }

  std::shared_ptr<toolkit::Application> app_;
  ts::TempDir dir_;
  std::string path_;
};

TEST_F(MainWindow, IsBuiltHiddenWithTheBoardAndACollapsedSidebar) {
  auto w = Build();
  EXPECT_FALSE(w->IsVisible());
  EXPECT_FALSE(w->GetWindow()->isVisible());
  EXPECT_EQ(w->GetWindow()->windowTitle(), QString::fromUtf8("🎵 Quenlark Soundboard"));
  EXPECT_EQ(w->GetWindow()->size(), QSize(800, 600));
  EXPECT_TRUE(w->GetSidebarLayout()->IsCollapsed());
  // Both the layout and the window's record must name the board from the start, before anything is
  // shown.
  EXPECT_EQ(MainArea(*w), w->SoundBoardView()->GetContainer());
  EXPECT_EQ(w->CurrentContent(), w->SoundBoardView()->GetContainer());

  struct Expected {
    std::string text, position;
  };
  const std::vector<Expected> expected = {{"Sound Boards", ""}, {"Collections", ""}, {"Close", "bottom"}};
  ASSERT_EQ(w->SidebarItems().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(w->SidebarItems()[i].Text, expected[i].text);
    EXPECT_EQ(w->SidebarItems()[i].Position, expected[i].position);
    EXPECT_NE(w->SidebarItems()[i].Icon, nullptr);
  }
  EXPECT_EQ(w->GetSidebarLayout()->TopButtons().size(), 2u);
  EXPECT_EQ(w->GetSidebarLayout()->BottomButtons().size(), 1u);
  // Two collections exist but none is chosen yet, so the panel asks for a choice instead of
  // reporting an empty configuration.
  EXPECT_EQ(w->SoundBoardView()->GetStatePanel()->MessageText(), "Select a collection from the dropdown above.");
}

TEST_F(MainWindow, ViewsSwitchAndTheBoardReloadsItsCollectionsWhenShown) {
  auto w = Build();
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  EXPECT_TRUE(w->IsVisible());
  EXPECT_EQ(w->SoundBoardView()->Selector()->Entries(), (std::vector<std::string>{"Drums", "Voices"}));

  QTest::mouseClick(Item(*w, 1), Qt::LeftButton);
  ASSERT_NE(w->CurrentContent(), nullptr);
  EXPECT_NE(w->CurrentContent(), w->SoundBoardView()->GetContainer());
  EXPECT_EQ(MainArea(*w), w->CurrentContent());
  EXPECT_FALSE(w->SoundBoardView()->GetContainer()->isVisible());
  // Kept so that the last step can compare by address and prove that the editor was reused.
  QWidget* editor = w->CurrentContent();

  // The file changes while the editor is in front. The third entry can reach the selector only if
  // showing the board reads the collections again.
  ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({"Drums", "Voices", "Ambience"})));
  QTest::mouseClick(Item(*w, 0), Qt::LeftButton);
  EXPECT_EQ(w->CurrentContent(), w->SoundBoardView()->GetContainer());
  EXPECT_EQ(w->SoundBoardView()->Selector()->Entries(), (std::vector<std::string>{"Drums", "Voices", "Ambience"}));
  EXPECT_FALSE(editor->isVisible());
  QTest::mouseClick(Item(*w, 1), Qt::LeftButton);
  EXPECT_EQ(w->CurrentContent(), editor);  // the same editor, not rebuilt
  w->Close();
}

TEST_F(MainWindow, AnEditorThatFailsToInitialiseLeavesTheBoardInPlace) {
  // JSON cut off in the middle. It has to be in place before Build, since the editor is
  // initialised during construction and its failure is logged there.
  ASSERT_TRUE(ts::WriteFile(path_, "{\"audio\": "));
  ::testing::internal::CaptureStdout();
  auto w = Build();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("msg=\"Failed to initialize collection editor\""), std::string::npos) << out;
  w->ShowSoundBoard();
  QTest::mouseClick(Item(*w, 1), Qt::LeftButton);
  // The two records differ here: the window has no current content, while the layout keeps the
  // board and the board stays visible.
  EXPECT_EQ(w->CurrentContent(), nullptr);
  EXPECT_EQ(MainArea(*w), w->SoundBoardView()->GetContainer());
  EXPECT_TRUE(w->SoundBoardView()->GetContainer()->isVisible());

  ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({"Drums"})));  // the board recovers on its next showing
  QTest::mouseClick(Item(*w, 0), Qt::LeftButton);
  EXPECT_EQ(w->SoundBoardView()->Selector()->Entries(), (std::vector<std::string>{"Drums"}));
  w->Close();
}

// Runs the event loop until done() holds; the bound only stops a broken build from hanging.
bool WaitFor(const std::function<bool()>& done) {
  // The condition is tested before each wait, so one that already holds costs no time. 6000 rounds
  // of 10 ms give up after about a minute.
  for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(10);
  // Asked once more because the condition may have become true during the last wait.
  return done();
}

TEST_F(MainWindow, SoundBoardsItemReloadsTheShownCollection) {
  const std::string mp3 = ts::SharedMp3(ts::Mp3Options{});
  ASSERT_FALSE(mp3.empty());
  // One collection, c1, with one sound, s1, whose file is a real MP3. The path is pasted into the
  // JSON between two raw strings.
  ASSERT_TRUE(ts::WriteFile(path_, R"({"audio":{"sampleRate":44100},"collections":[{"id":"c1","name":"Tones","sounds":[)"
                                   R"({"id":"s1","label":"Tone","file":")" + mp3 + R"(","volume":0.5,"position":0}]}]})"));
  auto w = Build();
  w->ShowSoundBoard();
  w->SoundBoardView()->SelectCollection("c1");
  auto grid = w->SoundBoardView()->GetSoundGrid();
  // The grid fills only after the sounds have been loaded, so the button is waited for and not
  // expected right after the selection.
  ASSERT_TRUE(WaitFor([&] { return grid->Button("s1") != nullptr; }));
  // A QPointer turns null when the old button is destroyed. With a raw pointer, a new button
  // placed at the same address would look like the old one and the wait below would never end.
  QPointer<QWidget> first = grid->Button("s1");

  QTest::mouseClick(Item(*w, 0), Qt::LeftButton);
  // Checked before the event loop is run again: the click only starts the reload, and the panel
  // says so until the result arrives.
  EXPECT_EQ(w->SoundBoardView()->GetStatePanel()->MessageText(), "Loading...");
  // The first half covers the time in which the grid has no button for s1; the second half tells
  // the new button from the old one.
  ASSERT_TRUE(WaitFor([&] { return grid->Button("s1") && grid->Button("s1") != first.data(); }));
  EXPECT_EQ(w->SoundBoardView()->Selector()->ShownName(), "Tones");
  w->Close();
}

TEST_F(MainWindow, TitleBarCloseHidesTheWindowWhenATrayCanBringItBack) {
  auto w = Build([] { return true; });
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  // QWidget::close() returns false when the close event was ignored, which is how the refusal is
  // seen here.
  EXPECT_FALSE(w->GetWindow()->close());  // refused: the window only hides
  EXPECT_FALSE(w->GetWindow()->isVisible());
  EXPECT_FALSE(w->IsVisible());

  w->ShowSoundBoard();  // what the tray's "Soundboard" does
  EXPECT_TRUE(w->GetWindow()->isVisible());
  EXPECT_EQ(MainArea(*w), w->SoundBoardView()->GetContainer());
  w->Close();
}

// Shown again, the window comes back where it was hidden while a screen still holds that
// place; where none does any more (its monitor unplugged while it was hidden), on the primary
// screen.
TEST_F(MainWindow, AHiddenWindowComesBackOnAScreen) {
  auto w = Build([] { return true; });
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  QWidget* window = w->GetWindow();
  // The virtual geometry spans all screens together, so a point beyond its bottom right corner is
  // on none of them. With a single 800x600 screen at the origin that corner is (799, 599) and the
  // second place becomes (3799, 2599).
  const QRect screens = QGuiApplication::primaryScreen()->virtualGeometry();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QPoint place : {room.topLeft() + QPoint(40, 30), screens.bottomRight() + QPoint(3000, 2000)}) {
    const bool onAScreen = room.contains(place);
    SCOPED_TRACE(onAScreen ? "on a screen" : "off every screen");
    window->move(place);
    // A window system may apply a move later, so the position is awaited. Hiding earlier could
    // store the old place and test nothing.
    ASSERT_TRUE(ts::ProcessUntil([&] { return window->pos() == place; }))
        << window->pos().x() << "," << window->pos().y() << " for " << place.x() << "," << place.y();
    w->Hide();
    w->ShowSoundBoard();
    // The result is not checked here; the expectations below report a wrong place together with
    // the coordinates.
    ts::ProcessUntil([&] {
      return onAScreen ? window->frameGeometry().topLeft() == place : room.intersects(window->frameGeometry());
    });
    const QRect back = window->frameGeometry();
    EXPECT_TRUE(room.intersects(back)) << "back at " << back.x() << "," << back.y();
    // Only the place on a screen has to be restored exactly. For the other one it is enough that
    // the window overlaps the primary screen's available area.
    if (onAScreen) {
      EXPECT_EQ(back.topLeft(), place);
    }
  }
  w->Close();
}

TEST_F(MainWindow, TitleBarCloseMinimisesTheWindowWithoutATray) {
  // The answer "no tray" is what turns hiding into minimising, since a hidden window could not be
  // brought back from a tray.
  auto w = Build([] { return false; });
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(w->GetWindow()->close());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("No system tray available, minimizing window instead of hiding"), std::string::npos) << out;
  // Qt counts a minimised window as visible, so both checks hold together, and the window's own
  // IsVisible() agrees with them.
  EXPECT_TRUE(w->GetWindow()->isVisible());
  EXPECT_TRUE(w->GetWindow()->isMinimized());
  EXPECT_TRUE(w->IsVisible());

  // Show has to undo the minimised state as well, not only make the window visible.
  w->Show();
  EXPECT_FALSE(w->GetWindow()->isMinimized());
  w->Close();
}

TEST_F(MainWindow, SetCloseInterceptReplacesTheHiding) {
  auto w = Build();
  w->Show();
  int intercepted = 0;
  // The callback takes the place of the default action. It does nothing to the window here, and
  // close() is still refused, so the refusal does not depend on what the callback does.
  w->SetCloseIntercept([&] { ++intercepted; });
  EXPECT_FALSE(w->GetWindow()->close());
  EXPECT_EQ(intercepted, 1);
  EXPECT_TRUE(w->GetWindow()->isVisible());
  w->Close();  // closes for good, past the intercept
  EXPECT_FALSE(w->GetWindow()->isVisible());
  EXPECT_FALSE(w->IsVisible());
  // Still 1: Close() did not go through the callback, otherwise the count would be 2.
  EXPECT_EQ(intercepted, 1);
}

TEST_F(MainWindow, CloseItemClosesTheWindowAndEndsTheEventLoop) {
  auto w = Build();
  w->ShowSoundBoard();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->GetWindow()));
  bool timedOut = false;
  // A zero timer fires once the loop runs, so the click happens inside Run(). Clicked before
  // Run(), the item would ask a loop to end that had not started yet.
  QTimer::singleShot(0, [&] { QTest::mouseClick(CloseItem(*w), Qt::LeftButton); });
  // Only a bound in case the loop never ends.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QApplication::quit();
  });
  guard.start(30000);
  // Blocks until the Close item, or the guard after 30 seconds, ends the loop; timedOut tells the
  // two apart.
  app_->Run();
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(w->GetWindow()->isVisible());
  EXPECT_FALSE(w->IsVisible());
}

TEST_F(MainWindow, BoardButtonSwitchesToTheCollectionEditor) {
  // Replaces the two collections from SetUp before the window is built, so the board finds none.
  ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({})));
  auto w = Build();
  sound_board::StatePanel* panel = w->SoundBoardView()->GetStatePanel();
  // The message is there without the window having been shown, so the board reads the collections
  // while it is being built.
  ASSERT_EQ(panel->MessageText(), "Ups!!! You don't have any collections yet");
  ASSERT_NE(panel->Button(), nullptr);
  EXPECT_EQ(panel->Button()->text(), "Create a collection");
  EXPECT_FALSE(w->IsVisible());
  QTest::mouseClick(panel->Button(), Qt::LeftButton);
  EXPECT_TRUE(w->IsVisible());  // ShowCollections shows the window
  ASSERT_NE(w->CurrentContent(), nullptr);
  EXPECT_NE(w->CurrentContent(), w->SoundBoardView()->GetContainer());
  EXPECT_EQ(MainArea(*w), w->CurrentContent());

  // The board must notice the first collection when it is shown again and drop the "Create a
  // collection" message.
  ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({"Drums"})));
  QTest::mouseClick(Item(*w, 0), Qt::LeftButton);
  EXPECT_EQ(w->SoundBoardView()->GetStatePanel()->MessageText(), "Select a collection from the dropdown above.");
  w->Close();
}

// The board's buttons open the editor where the user meant to go: "Add a new sound" on the
// "Add sound" tab of the collection shown, "Create a collection" on the new-collection form.
TEST_F(MainWindow, BoardButtonsOpenTheEditorOnTheirCollectionAndForm) {
  auto w = Build();
  w->ShowSoundBoard();
  // The editor starts on the first collection; the board shows the second one.
  w->SoundBoardView()->SelectCollection("c1");
  sound_board::StatePanel* panel = w->SoundBoardView()->GetStatePanel();
  // The sounds are loaded in the background, so the message for an empty collection appears only
  // after some turns of the event loop.
  ASSERT_TRUE(WaitFor([&] { return panel->MessageText() == "Ups!!! You don't have sounds in this collection yet"; }));
  ASSERT_NE(panel->Button(), nullptr);
  QTest::mouseClick(panel->Button(), Qt::LeftButton);

  QWidget* editor = w->CurrentContent();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor, w->SoundBoardView()->GetContainer());
  auto* selector = editor->findChild<QComboBox*>();
  ASSERT_NE(selector, nullptr);
  // Drums would mean that the editor kept its own starting choice instead of taking the board's
  // collection.
  EXPECT_EQ(selector->currentText(), "Voices");
  auto* tabs = editor->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Add sound");

  ASSERT_TRUE(ts::WriteFile(path_, ConfigWith({})));
  QTest::mouseClick(Item(*w, 0), Qt::LeftButton);
  // No wait is needed this time: the list of collections is read within the click, unlike the
  // sounds of a collection.
  ASSERT_EQ(panel->MessageText(), "Ups!!! You don't have any collections yet");
  QTest::mouseClick(panel->Button(), Qt::LeftButton);
  ASSERT_EQ(w->CurrentContent(), editor);
  // Searches the editor's labels and buttons for a text. isVisibleTo(editor) asks whether the
  // widget would show if the editor did, so a hidden parent in between counts as hidden. Other
  // widgets yield an empty string, so only non-empty texts are worth asking for.
  auto shown = [editor](const QString& text) {
    for (QWidget* wdg : editor->findChildren<QWidget*>()) {
      const auto* label = qobject_cast<QLabel*>(wdg);
      const auto* button = qobject_cast<QPushButton*>(wdg);
      const QString t = label ? label->text() : button ? button->text() : QString();
      if (t == text && wdg->isVisibleTo(editor)) return true;
    }
    return false;
  };
  // With no collection left the editor would normally show this message; the form has to take its
  // place.
  EXPECT_FALSE(shown("Please select a collection to edit"));
  EXPECT_TRUE(shown("Cancel"));  // the new-collection form's
  w->Close();
}

}  // namespace
}  // namespace quenlark::ui::application_window
