#include "ui/sound_board/sound_board.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "support/audio_fixtures.h"
#include "support/board_buttons.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/sound_board/state_panel.h"
#include "ui/toolkit/shared_pictures.h"
#include "ui/widgets/cell_grid_widget.h"
#include "ui/widgets/sound_panel_widget.h"
#include "ui_sound_board/mocks.h"

namespace quenlark::ui::sound_board {
namespace {

namespace ts = quenlark::test_support;
using board_testing::MockEngine;
using board_testing::ProcessUntil;
using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Not;

// Lets the worker's preloads through one at a time.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 1 << 30;
  int entered = 0;

  void Close() {
    std::lock_guard l(mu);
    allowed = 0;
  }
  void Release(int n = 1) {
    std::lock_guard l(mu);
    allowed += n;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock l(mu);
    const int me = entered++;
    cv.wait(l, [&] { return me < allowed; });
  }
  int Entered() {
    std::lock_guard l(mu);
    return entered;
  }
};

struct Col {
  std::string id, name;
  std::vector<std::pair<std::string, std::string>> sounds;  // label, file
};

class SoundBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = board_testing::App();
    ts::Mp3Options o;
    o.seconds = 0.5;
    mp3 = ts::SharedMp3(o);
    ASSERT_FALSE(mp3.empty());
    ON_CALL(*engine, PreloadSound(_, _, _)).WillByDefault([this](auto&&...) {
      gate.Pass();
      return Status{};
    });
  }

  void TearDown() override {
    gate.Release(1000);
    if (board) {
      // Every worker lets its reference go on the UI thread after its last post.
      EXPECT_TRUE(ProcessUntil([&] { return board.use_count() == 1; }));
      board.reset();
    }
    board_testing::Drain();
  }

  void WriteConfig(const std::vector<Col>& cols) {
    std::string list;
    for (const auto& c : cols) {
      std::string sounds;
      int pos = 0;
      for (const auto& [label, file] : c.sounds) {
        if (!sounds.empty()) sounds += ",";
        ++pos;
        sounds += fmt::format(
            R"({{"id":"{}-s{}","label":"{}","file":"{}","loop":false,"multi_shoot":false,"volume":0.5,"position":{}}})",
            c.id, pos, label, file, 10 - pos);  // stored in reverse of their board order
      }
      if (!list.empty()) list += ",";
      list += fmt::format(R"({{"id":"{}","name":"{}","sounds":[{}]}})", c.id, c.name, sounds);
    }
    ASSERT_TRUE(ts::WriteFile(dir.File("config.json"),
                              fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[{}]}})", list)));
  }

  std::vector<Col> Standard() {
    return {{"c1", "One", {{"Alpha", mp3}, {"Beta", mp3}, {"Gamma", mp3}}},
            {"c2", "Two", {}},
            {"c3", "Missing", {{"Gone", dir.File("nope.mp3")}}}};
  }

  void Build() {
    SoundBoardOptions o;
    o.App = app;
    o.CoreAudioSystem = engine;
    o.CollectionService = collection::NewCollectionService(dir.File("config.json"));
    o.SoundInfoProvider = collection::NewSoundInfoProvider(dir.File("config.json"));
    o.OnOpenCollectionEditor = [this] { ++editorOpened; };
    board = NewSoundBoard(std::move(o));
    board->GetContainer()->resize(800, 600);
    board->GetContainer()->show();
  }

  // The user picks the entry of that name.
  void Choose(const std::string& name) {
    QComboBox* box = board->Selector()->SelectBox();
    const int index = box->findText(QString::fromStdString(name));
    ASSERT_GE(index, 0) << name;
    box->setCurrentIndex(index);
    emit box->activated(index);
  }

  std::string Message() const { return board->GetStatePanel()->MessageText().toStdString(); }
  bool Shows(QWidget* w) const {
    return w && board->CurrentView() && w->isVisibleTo(board->GetContainer()) && board->CurrentView()->isAncestorOf(w);
  }
  bool SelectorShown() const { return Shows(board->Selector()); }
  bool PanelShown() const { return Shows(board->GetStatePanel()->GetContainer()); }
  bool GridShown() const { return Shows(board->GetSoundGrid()->GetContainer()); }
  bool WaitFor(const std::string& message) {
    return ProcessUntil([&] { return Message() == message && PanelShown(); });
  }
  // The grid shown with a record for each of the sounds; their buttons may still be coming.
  bool WaitForGrid(size_t records) {
    return ProcessUntil([&] { return GridShown() && board->GetSoundGrid()->ButtonCount() == records; });
  }
  // The standard collection's buttons, waited for, then their names.
  std::vector<std::string> ButtonNames() {
    const std::vector<std::string> ids = {"c1-s1", "c1-s2", "c1-s3"};
    EXPECT_TRUE(ts::ButtonsAppear(*board->GetSoundGrid(), ids));
    std::vector<std::string> out;
    for (const std::string& id : ids) {
      if (auto* b = board->GetSoundGrid()->Button(id)) out.push_back(b->SoundNameText().toStdString());
    }
    return out;
  }
  // The sound's button once the grid has made it; the test fails with the sound's name if it
  // never comes.
  widgets::SoundPanelWidget* ButtonOf(const std::string& soundID) {
    widgets::SoundPanelWidget* b = nullptr;
    EXPECT_TRUE(ts::ButtonAppears(*board->GetSoundGrid(), soundID, &b));
    return b;
  }

  ts::TempDir dir;
  std::string mp3;
  std::shared_ptr<toolkit::Application> app;
  std::shared_ptr<NiceMock<MockEngine>> engine = std::make_shared<NiceMock<MockEngine>>();
  Gate gate;
  std::shared_ptr<SoundBoard> board;
  int editorOpened = 0;
};

TEST_F(SoundBoardTest, NoCollectionsShowsTheMessageAndButtonWithoutTheDropDown) {
  WriteConfig({});
  Build();
  EXPECT_EQ(Message(), "Ups!!! You don't have any collections yet");
  EXPECT_TRUE(PanelShown());
  EXPECT_FALSE(SelectorShown());
  QPushButton* button = board->GetStatePanel()->Button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Create a collection");
  EXPECT_EQ(button->size(), QSize(NoCollectionButtonWidth, NoCollectionButtonHeight));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(editorOpened, 1);
}

TEST_F(SoundBoardTest, UnreadableConfigurationCountsAsNoCollections) {
  ASSERT_TRUE(ts::WriteFile(dir.File("config.json"), "{ not json"));
  Build();
  EXPECT_EQ(Message(), "Ups!!! You don't have any collections yet");
}

TEST_F(SoundBoardTest, CollectionsShowTheDropDownAndTheSelectMessage) {
  WriteConfig(Standard());
  Build();
  EXPECT_EQ(Message(), "Select a collection from the dropdown above.");
  EXPECT_TRUE(SelectorShown());
  EXPECT_TRUE(PanelShown());
  EXPECT_EQ(board->GetStatePanel()->Button(), nullptr);
  EXPECT_THAT(board->Selector()->Entries(), ElementsAre("One", "Two", "Missing"));
  EXPECT_EQ(board->Selector()->SelectBox()->currentIndex(), -1);
  EXPECT_EQ(board->Selector()->SelectBox()->placeholderText(), "(Select one)");
  EXPECT_EQ(board->Selector()->selected(), "");
  EXPECT_CALL(*engine, PreloadSound(_, _, _)).Times(0);  // nothing loads until chosen
  board_testing::Drain();
}

TEST_F(SoundBoardTest, LoadingShowsEachSoundInTurnThenTheButtonsInPositionOrder) {
  WriteConfig(Standard());
  Build();
  gate.Close();
  Choose("One");
  EXPECT_EQ(Message(), "Loading...");
  EXPECT_TRUE(SelectorShown());
  // Positions 9, 8, 7: the board order is the reverse of the file order.
  for (const char* m : {"Loading sound 'Gamma' (1/3)", "Loading sound 'Beta' (2/3)", "Loading sound 'Alpha' (3/3)"}) {
    EXPECT_TRUE(WaitFor(m)) << m << " / shown: " << Message();
    EXPECT_TRUE(SelectorShown());
    gate.Release();
  }
  ASSERT_TRUE(WaitForGrid(3));
  EXPECT_TRUE(SelectorShown());
  EXPECT_FALSE(PanelShown());
  EXPECT_THAT(ButtonNames(), ElementsAre("Alpha", "Beta", "Gamma"));
  EXPECT_EQ(board->Selector()->selected(), "c1");
  auto* b = ButtonOf("c1-s1");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->StopIcon()->CanvasObject()->isVisibleTo(b));
  EXPECT_EQ(b->BottomRightTextShown().toStdString().substr(0, 8), "00:00:00");
}

TEST_F(SoundBoardTest, EmptyOrUnplayableCollectionShowsNoSoundsUnderTheDropDown) {
  WriteConfig(Standard());
  Build();
  for (const char* name : {"Two", "Missing"}) {
    Choose(name);
    ASSERT_TRUE(WaitFor("Ups!!! You don't have sounds in this collection yet")) << name;
    EXPECT_TRUE(SelectorShown());
    ASSERT_NE(board->GetStatePanel()->Button(), nullptr);
    EXPECT_EQ(board->GetStatePanel()->Button()->text(), "Add a new sound");
    QTest::mouseClick(board->GetStatePanel()->Button(), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return board.use_count() == 1; }));
  }
  EXPECT_EQ(editorOpened, 2);
}

TEST_F(SoundBoardTest, SoundThatFailsToPreloadStillGetsItsButton) {
  WriteConfig(Standard());
  EXPECT_CALL(*engine, PreloadSound(_, _, _)).Times(::testing::AnyNumber());
  EXPECT_CALL(*engine, PreloadSound("c1-s2", mp3, _)).WillOnce([](auto&&...) -> Status {
    return Fail("failed to decode: broken");
  });
  Build();
  Choose("One");
  ASSERT_TRUE(WaitForGrid(3));
  EXPECT_THAT(ButtonNames(), ElementsAre("Alpha", "Beta", "Gamma"));
}

TEST_F(SoundBoardTest, RefreshKeepsTheChosenCollectionAndFollowsItsRename) {
  WriteConfig(Standard());
  Build();
  Choose("One");
  ASSERT_TRUE(WaitForGrid(3));
  ASSERT_TRUE(ProcessUntil([&] { return board.use_count() == 1; }));
  ASSERT_EQ(gate.Entered(), 3);

  auto cols = Standard();
  cols[0].name = "Uno";
  cols.push_back({"c4", "Four", {}});
  WriteConfig(cols);
  board->RefreshCollections();
  EXPECT_EQ(Message(), "Loading...");
  EXPECT_EQ(board->Selector()->ShownName(), "Uno");
  EXPECT_THAT(board->Selector()->Entries(), ElementsAre("Uno", "Two", "Missing", "Four"));
  ASSERT_TRUE(WaitForGrid(3));
  ASSERT_TRUE(ProcessUntil([&] { return board.use_count() == 1; }));
  EXPECT_EQ(gate.Entered(), 6);  // loaded once more, not twice

  Choose("Four");  // a new collection can be chosen
  EXPECT_TRUE(WaitFor("Ups!!! You don't have sounds in this collection yet"));
}

TEST_F(SoundBoardTest, RefreshAfterTheChosenCollectionWasDeleted) {
  WriteConfig(Standard());
  Build();
  Choose("One");
  ASSERT_TRUE(WaitForGrid(3));
  auto cols = Standard();
  cols.erase(cols.begin());
  WriteConfig(cols);
  board->RefreshCollections();
  EXPECT_EQ(Message(), "Select a collection from the dropdown above.");
  EXPECT_TRUE(SelectorShown());
  EXPECT_EQ(board->Selector()->ShownName(), "One");
  EXPECT_EQ(board->Selector()->SelectBox()->placeholderText(), "One");
  EXPECT_THAT(board->Selector()->Entries(), Not(Contains("One")));
  EXPECT_EQ(board->Selector()->selected(), "");
  board_testing::Drain();
  EXPECT_EQ(Message(), "Select a collection from the dropdown above.");

  WriteConfig({});
  board->RefreshCollections();
  EXPECT_EQ(Message(), "Ups!!! You don't have any collections yet");
  EXPECT_FALSE(SelectorShown());
}

TEST_F(SoundBoardTest, RefreshWithoutAChoiceShowsTheSelectMessage) {
  WriteConfig({});
  Build();
  WriteConfig(Standard());
  board->RefreshCollections();
  EXPECT_EQ(Message(), "Select a collection from the dropdown above.");
  EXPECT_TRUE(SelectorShown());
  EXPECT_THAT(board->Selector()->Entries(), ElementsAre("One", "Two", "Missing"));
}

TEST_F(SoundBoardTest, TwoCollectionsOfOneNameLoadTheFirst) {
  WriteConfig({{"c1", "Same", {{"First", mp3}}}, {"c9", "Same", {{"Other", mp3}, {"More", mp3}}}});
  Build();
  Choose("Same");
  ASSERT_TRUE(WaitForGrid(1));
  ASSERT_TRUE(ts::ButtonAppears(*board->GetSoundGrid(), "c1-s1"));
  EXPECT_EQ(board->Selector()->selected(), "c1");
}

TEST_F(SoundBoardTest, SupersededLoadIsDropped) {
  WriteConfig(Standard());
  Build();
  gate.Close();
  Choose("One");
  ASSERT_TRUE(WaitFor("Loading sound 'Gamma' (1/3)"));
  Choose("Two");
  ASSERT_TRUE(WaitFor("Ups!!! You don't have sounds in this collection yet"));
  gate.Release(3);
  // Once the first worker has let its reference go, all it posted has run.
  ASSERT_TRUE(ProcessUntil([&] { return board.use_count() == 1; }));
  EXPECT_EQ(Message(), "Ups!!! You don't have sounds in this collection yet");
  EXPECT_TRUE(PanelShown());
  EXPECT_FALSE(GridShown());
}

TEST_F(SoundBoardTest, PlaybackEventsReachTheButtonsOfTheBoard) {
  WriteConfig(Standard());
  auto sound = std::make_shared<NiceMock<board_testing::MockSound>>("c1-s1", "i1");
  audio::CoreSoundCallbacksPtr callbacks;
  EXPECT_CALL(*engine, RegisterNewSound(_, _))
      .WillOnce([&](audio::CoreAudioSystemSoundProperties p, const audio::CoreSoundCallbacksPtr& cb) {
        EXPECT_EQ(p.FilePath, mp3);
        callbacks = cb;
        return Result<audio::CoreSoundPtr>(sound);
      });
  Build();
  Choose("One");
  ASSERT_TRUE(WaitForGrid(3));
  auto* button = ButtonOf("c1-s1");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(callbacks);
  ON_CALL(*sound, IsPlaying()).WillByDefault(::testing::Return(true));
  ON_CALL(*sound, GetCurrentPosition()).WillByDefault(::testing::Return(50));
  ON_CALL(*sound, GetTotalSamples()).WillByDefault(::testing::Return(100));
  callbacks->OnPlay(*sound);
  callbacks->OnProgress(*sound);
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 0.5f; }));
  EXPECT_TRUE(button->PlayIcon()->CanvasObject()->isVisibleTo(button));
  callbacks->OnPause(*sound);
  ASSERT_TRUE(ProcessUntil([&] { return button->PauseIcon()->CanvasObject()->isVisibleTo(button); }));
  callbacks->OnStop(*sound);
  ASSERT_TRUE(ProcessUntil([&] { return button->StopIcon()->CanvasObject()->isVisibleTo(button); }));
  EXPECT_EQ(button->ProgressValue(), 0.0f);
}

}  // namespace
}  // namespace quenlark::ui::sound_board

namespace quenlark::ui::sound_board {
namespace {

// The sound buttons alive, shown or not.
size_t PanelsAlive() {
  size_t n = 0;
  for (QWidget* w : QApplication::allWidgets()) n += dynamic_cast<widgets::SoundPanelWidget*>(w) != nullptr;
  return n;
}

class LargeBoardTest : public SoundBoardTest {
 protected:
  void WriteMany(int sounds) {
    Col many{"big", "Big", {}};
    for (int i = 0; i < sounds; ++i) many.sounds.emplace_back(fmt::format("S{}", i), mp3);
    WriteConfig({many, {"c2", "Two", {}}});
  }
  // Runs fn at each turn of the event loop, until done returns true or the time is up.
  bool EachTurnUntil(const std::function<void()>& fn, const std::function<bool()>& done, int ms = 60000) {
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, fn);
    turn.start();
    return ProcessUntil(done, ms);
  }
};

// A large board keeps a record of every sound and buttons only for what is in sight and
// near it; those shown keep one width from the first frame on.
TEST_F(LargeBoardTest, ALargeBoardMakesButtonsOnlyAroundWhatIsInSight) {
  constexpr int kSounds = 300;
  WriteMany(kSounds);
  Build();
  Choose("Big");
  size_t most = 0;
  // The first button's width whenever it is shown: the grid has its final height, and so its
  // scroll bar, from the start.
  std::set<int> firstWidths;
  const std::string first = fmt::format("big-s{}", kSounds);  // listed last, it comes first
  ASSERT_TRUE(EachTurnUntil(
      [&] {
        most = std::max(most, PanelsAlive());
        if (auto* b = board->GetSoundGrid()->Button(first); b && GridShown()) firstWidths.insert(b->width());
      },
      [&] {
        return GridShown() && board->GetSoundGrid()->ButtonCount() == kSounds &&
               board->GetSoundGrid()->Button(first) != nullptr;
      }));
  EachTurnUntil(
      [&] {
        most = std::max(most, PanelsAlive());
        if (auto* b = board->GetSoundGrid()->Button(first)) firstWidths.insert(b->width());
      },
      [] { return false; }, 150);
  EXPECT_EQ(firstWidths.size(), 1u) << "the buttons changed width while the grid filled";
  EXPECT_GT(most, 0u);
  EXPECT_LT(most, static_cast<size_t>(kSounds) / 2) << "buttons were made for sounds far out of sight";
  EXPECT_EQ(board->GetSoundGrid()->Button("big-s1"), nullptr);  // the last of the board
}

// A large board shown before the rest of it is described grows part by part as the rest is
// (its scroll bar with it), and says at the grid's edge that it is still loading until it is
// whole.
TEST_F(LargeBoardTest, ALargeBoardGrowsPartByPartAndSaysItIsLoading) {
  constexpr int kSounds = 700;
  WriteMany(kSounds);
  Build();
  Choose("Big");
  std::set<size_t> counts;
  std::set<std::string> shownText;
  bool stripBelowGrid = true;
  auto strip = [&] { return board->LoadingStrip(); };
  ASSERT_TRUE(EachTurnUntil(
      [&] {
        if (!GridShown()) return;
        counts.insert(board->GetSoundGrid()->ButtonCount());
        if (strip() && strip()->isVisibleTo(board->GetContainer())) {
          shownText.insert(strip()->text().toStdString());
          const QWidget* grid = board->GetSoundGrid()->GetContainer();
          stripBelowGrid = stripBelowGrid && strip()->geometry().top() >= grid->geometry().bottom();
        }
      },
      [&] {
        return GridShown() && board->GetSoundGrid()->ButtonCount() == kSounds &&
               !(strip() && strip()->isVisibleTo(board->GetContainer()));
      }));
  EXPECT_GE(counts.size(), 3u) << "the rest of the board came at once";
  EXPECT_TRUE(stripBelowGrid);
  ASSERT_FALSE(shownText.empty()) << "nothing said the board was loading";
  for (const std::string& text : shownText) {
    int i = 0, n = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "Loading sound 'S%*d' (%d/%d)", &i, &n), 2) << text;
    EXPECT_EQ(n, kSounds) << text;
  }
  EXPECT_EQ(Message(), fmt::format("Loading sound 'S0' ({0}/{0})", kSounds));  // the last on the board
}

// A board loaded in parts says once that it is whole, however its parts, their messages and
// the preloads came in.
TEST_F(LargeBoardTest, ABoardInPartsSaysOnceThatItIsWhole) {
  // The process the check runs in is started with debug records on.
  ts::ScopedEnv level("LOG_LEVEL", "debug");
  ts::InDebugLogProcess("text", [&] {
    // The process ends inside the test, with the fixture's engine.
    ::testing::Mock::AllowLeak(engine.get());
    constexpr int kSounds = 330;  // the first screen and two parts
    const std::string out = ts::CaptureStdout([&] {
      WriteMany(kSounds);
      Build();
      Choose("Big");
      EXPECT_TRUE(ProcessUntil([&] {
        return GridShown() && board->GetSoundGrid()->ButtonCount() == kSounds && board->LoadingStrip() &&
               !board->LoadingStrip()->isVisibleTo(board->GetContainer());
      }));
      ProcessUntil([] { return false; }, 300);
      // The process ends here: the board and its workers go first.
      TearDown();
    });
    size_t said = 0;
    for (size_t at = out.find("Collection build completed"); at != std::string::npos;
         at = out.find("Collection build completed", at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, 1u);
  });
}

TEST_F(LargeBoardTest, AnotherChoiceDropsTheRestOfAGridBeingBuilt) {
  constexpr int kSounds = 300;
  WriteMany(kSounds);
  Build();
  Choose("Big");
  bool chose = false;
  ASSERT_TRUE(EachTurnUntil(
      [&] {
        if (!chose && board->GetSoundGrid()->Building()) {
          chose = true;
          Choose("Two");
        }
      },
      [&] { return chose && Message() == "Ups!!! You don't have sounds in this collection yet" && PanelShown(); }))
      << "never saw a grid partly built";
  // Nothing of the dropped grid is left, nor shown later.
  EXPECT_TRUE(ProcessUntil([] { return PanelsAlive() == 0; }));
  board_testing::Drain();
  EXPECT_FALSE(GridShown());
  EXPECT_EQ(board->GetSoundGrid()->ButtonCount(), 0u);
  EXPECT_TRUE(PanelShown());
}

// Shown again, the board decodes none of the pictures it showed, though the buttons that
// showed them are gone by the time the load gets to its pictures.
TEST_F(LargeBoardTest, AReloadDecodesNoPictureItShowedBefore) {
  WriteConfig(Standard());
  Build();
  Choose("One");
  ASSERT_TRUE(WaitForGrid(3));
  auto* before = ButtonOf("c1-s1");
  ASSERT_NE(before, nullptr);
  ASSERT_NE(before->BackgroundPicture(), nullptr);
  const size_t decodes = toolkit::PictureDecodes();
  gate.Close();
  board->RefreshCollections();
  // The load waits at its first preload while the old buttons go.
  ASSERT_TRUE(ProcessUntil([] { return PanelsAlive() == 0; }));
  gate.Release(1000);
  ASSERT_TRUE(WaitForGrid(3));
  auto* after = ButtonOf("c1-s1");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(toolkit::PictureDecodes(), decodes);
  EXPECT_NE(after->BackgroundPicture(), nullptr);
}

// Input (the sidebar's "Close" among it) waits behind what the load has queued for the UI
// thread: between two turns of the event loop only a few of its messages may run.
TEST_F(LargeBoardTest, ALargeLoadQueuesFewMessagesAheadOfInput) {
  constexpr int kSounds = 2000;
  WriteMany(kSounds);
  Build();
  Choose("Big");
  auto shownIndex = [&] {
    int i = 0, n = 0;
    return std::sscanf(Message().c_str(), "Loading sound 'S%*d' (%d/%d)", &i, &n) == 2 ? i : 0;
  };
  int last = 0, mostPerTurn = 0;
  ASSERT_TRUE(EachTurnUntil(
      [&] {
        const int now = shownIndex();
        if (now > 0) {
          mostPerTurn = std::max(mostPerTurn, now - last);
          last = now;
        }
      },
      [&] { return last >= kSounds / 4; }));
  EXPECT_LE(mostPerTurn, 20) << "loading messages run in one turn of the event loop";
  // Gone mid-load, the board lets its worker go at once.
  board.reset();
}

// The real provider, held at its checks between sounds once it has passed `free` of them,
// until let through or stopped: a provider slow per sound, stopped in its tracks.
class HeldProvider final : public collection::SoundInfoProvider {
 public:
  HeldProvider(std::shared_ptr<collection::SoundInfoProvider> inner, int free)
      : inner_(std::move(inner)), free_(free) {}
  ~HeldProvider() override { Release(); }
  Result<std::vector<collection::SoundInfo>> GetSoundInfos(const std::string& id) override {
    return inner_->GetSoundInfosCancellable(id, held(nullptr));
  }
  Result<std::vector<collection::SoundInfo>> GetSoundInfosCancellable(const std::string& id,
                                                                      const StopRequested& stop) override {
    return inner_->GetSoundInfosCancellable(id, held(stop));
  }
  Status GetSoundInfosInParts(const std::string& id, const StopRequested& stop, std::size_t firstPart,
                              const PartReady& onPart) override {
    return inner_->GetSoundInfosInParts(id, held(stop), firstPart, onPart);
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Holding() {
    std::lock_guard l(mu_);
    return waiting_ > 0;
  }

 private:
  StopRequested held(StopRequested stop) {
    return [this, stop = std::move(stop)] {
      std::unique_lock l(mu_);
      if (asked_++ >= free_) {
        ++waiting_;
        while (!released_ && !(stop && stop())) cv_.wait_for(l, std::chrono::milliseconds(10));
        --waiting_;
      }
      return stop && stop();
    };
  }
  std::shared_ptr<collection::SoundInfoProvider> inner_;
  const int free_;
  std::mutex mu_;
  std::condition_variable cv_;
  int asked_ = 0, waiting_ = 0;
  bool released_ = false;
};

// The first screen of a large board does not wait for the provider to describe the rest;
// the rest then joins it, every sound in its place.
TEST_F(LargeBoardTest, AFirstScreenShowsBeforeTheRestOfTheBoardIsDescribed) {
  constexpr int kSounds = 1000;
  WriteMany(kSounds);
  auto held = std::make_shared<HeldProvider>(collection::NewSoundInfoProvider(dir.File("config.json")), 300);
  SoundBoardOptions opts;
  opts.App = app;
  opts.CoreAudioSystem = engine;
  opts.CollectionService = collection::NewCollectionService(dir.File("config.json"));
  opts.SoundInfoProvider = held;
  board = NewSoundBoard(std::move(opts));
  board->GetContainer()->resize(800, 600);
  board->GetContainer()->show();
  struct Let {
    HeldProvider& p;
    ~Let() { p.Release(); }
  } let{*held};
  Choose("Big");
  auto grid = board->GetSoundGrid();
  const std::string first = fmt::format("big-s{}", kSounds);  // listed last, it comes first
  // The provider holds until released: a button seen while it holds came before the rest.
  ASSERT_TRUE(ProcessUntil([&] { return GridShown() && grid->Button(first) != nullptr && held->Holding(); }, 60000))
      << "no button before the provider described every sound";
  EXPECT_LT(grid->ButtonCount(), static_cast<size_t>(kSounds));
  held->Release();
  ASSERT_TRUE(WaitForGrid(kSounds));
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(area, nullptr);
  auto* cells = dynamic_cast<widgets::CellGridWidget*>(area->widget());
  ASSERT_NE(cells, nullptr);
  // Scrolled again while the layout still grows with the rows appended last.
  ASSERT_TRUE(ProcessUntil(
      [&] {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        return grid->Button("big-s1") != nullptr;
      },
      60000));
  ASSERT_EQ(cells->CellCount(), static_cast<size_t>(kSounds));
  size_t checked = 0;
  for (size_t i = 0; i < cells->CellCount(); ++i) {
    if (!cells->Cell(i)) continue;
    EXPECT_EQ(cells->Cell(i), grid->Button(fmt::format("big-s{}", kSounds - i))) << i;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The real decoder, counting the sounds the engine opens to decode.
class CountingDecoder final : public audio::AudioDecoderInterface {
 public:
  Result<audio::DecodedSound> DecodeMP3(audio::FilePtr file) override {
    decodes.fetch_add(1);
    return inner->DecodeMP3(std::move(file));
  }
  std::atomic<int> decodes{0};

 private:
  std::shared_ptr<audio::AudioDecoderInterface> inner = audio::NewDefaultAudioDecoder();
};

// A board of more sounds of a cacheable size than the cache holds decodes only those the cache
// still holds once the load is over, and the first tap on one of them decodes nothing.
TEST_F(LargeBoardTest, ALoadDecodesOnlyTheSoundsTheCacheKeeps) {
  constexpr int kSounds = 60;
  ts::Mp3Options o;
  o.seconds = 8.0;  // 128 KB
  mp3 = ts::SharedMp3(o);
  WriteMany(kSounds);
  auto decoder = std::make_shared<CountingDecoder>();
  auto real = audio::NewCoreAudioSystem(nullptr, audio::NewDefaultCache(), audio::NewDefaultFileSystem(), decoder);
  // As on a machine too busy to keep the preloads together: each one's decode starts at once.
  real->SetPreloadSettle(std::chrono::milliseconds(0));
  SoundBoardOptions opts;
  opts.App = app;
  opts.CoreAudioSystem = real;
  opts.CollectionService = collection::NewCollectionService(dir.File("config.json"));
  opts.SoundInfoProvider = collection::NewSoundInfoProvider(dir.File("config.json"));
  board = NewSoundBoard(std::move(opts));
  Choose("Big");
  ASSERT_TRUE(WaitForGrid(kSounds));
  real->WaitForFills();
  // Listed in reverse, so the last on the board are big-s20 to big-s1.
  EXPECT_LE(decoder->decodes.load(), audio::maxCacheEntries);
  for (int i = 1; i <= kSounds; ++i) {
    EXPECT_EQ(real->IsCached(fmt::format("big-s{}", i)), i <= audio::maxCacheEntries) << i;
  }
  const int afterLoad = decoder->decodes.load();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(mp3));
  const audio::CoreAudioSystemSoundProperties tap{.SoundID = "big-s1", .FilePath = mp3, .FileSize = size};
  auto sound = real->RegisterNewSound(tap, nullptr);
  ASSERT_TRUE(sound);
  EXPECT_EQ(decoder->decodes.load(), afterLoad);
  (*sound)->Stop();
  real->Exit();
}

}  // namespace
}  // namespace quenlark::ui::sound_board
