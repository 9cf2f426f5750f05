#include "ui/sound_board/sound_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/board_buttons.h"
#include "ui/color_utils/color_utils.h"
#include "ui/sound_board/color_resolver.h"
#include "ui/sound_board/sound_panel_factory.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/cell_grid_widget.h"
#include "ui_sound_board/mocks.h"

namespace quenlark::ui::sound_board {
namespace {

using board_testing::MockController;
using board_testing::ProcessUntil;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::StrictMock;

Color Hex(const std::string& hex) { return *color_utils::HexToColor(hex); }

// A theme without any colour: the defaults come out empty.
class BlankTheme final : public theme::Theme {
 public:
  Color ColorNamed(std::string_view, int) const override { return {}; }
};

class PanelDataTest : public ::testing::Test {
 protected:
  void SetUp() override { app = board_testing::App(); }
  std::shared_ptr<toolkit::Application> app;
  std::shared_ptr<const color_utils::DefaultColors> defaults = color_utils::NewDefaultColors(app);
};

TEST(PanelTexts, SizeAndPlayTime) {
  struct Case {
    int64_t bytes;
    const char* size;
  };
  for (const Case& c :
       {Case{2560, "2.5KB"}, Case{2048, "2.0KB"}, Case{0, "0.0KB"}, Case{1'048'576, "1024.0KB"}, Case{1075, "1.0KB"}}) {
    EXPECT_EQ(FormatFileSize(c.bytes), c.size) << c.bytes;
  }
  using std::chrono::milliseconds;
  struct Time {
    milliseconds d;
    const char* text;
  };
  for (const Time& t : {Time{milliseconds(3'725'000), "01:02:05"}, Time{milliseconds(95'700), "00:01:35"},
                        Time{milliseconds(0), "00:00:00"}, Time{milliseconds(999), "00:00:00"},
                        Time{milliseconds(360'000'000), "100:00:00"}}) {
    EXPECT_EQ(FormatPlayTime(t.d), t.text) << t.d.count();
  }
}

collection::SoundInfo Sound(const std::string& id) {
  collection::SoundInfo s;
  s.ID = id;
  s.Label = "Name " + id;
  s.FileSize = 2560;
  s.DurationTime = std::chrono::seconds(3725);
  s.Volume = 0.8;
  s.SoundWaveFilePath = "/pictures/" + id + ".png";
  return s;
}

TEST_F(PanelDataTest, RecordCarriesTextsFlagsAndVolume) {
  auto factory = NewSoundPanelFactory(NewColorResolver(defaults), std::make_shared<NiceMock<MockController>>());
  auto s = Sound("a");
  s.Loop = true;
  const SoundButtonData d = factory->CreatePanelData(s, config::Collection{});
  EXPECT_EQ(d.SoundID, "a");
  EXPECT_EQ(d.DisplayName, "Name a");
  EXPECT_EQ(d.BottomRightText, "01:02:05 | 2.5KB | 0.8 dB");
  EXPECT_EQ(d.BackgroundImagePath, "/pictures/a.png");
  EXPECT_TRUE(d.LoopIcon);
  EXPECT_FALSE(d.MultiShootIcon);
  EXPECT_DOUBLE_EQ(d.InitialVolume, 0.8);
  EXPECT_EQ(d.BorderColor, toolkit::CurrentColor("inputBorder"));
}

TEST_F(PanelDataTest, ColoursComeFromSoundThenCollectionThenDefaultsThenTheme) {
  auto resolver = NewColorResolver(defaults);
  config::Collection col;
  col.BackgroundColor = "#11223344";
  col.ProgressBarColor = "#55667788";
  col.TextColor = "#99AABBCC";

  auto s = Sound("a");
  s.BackgroundColor = "#01020304";
  s.ProgressBarColor = "#12345";  // five digits: not a colour text
  s.TextColor = " #0A0B0C0D ";    // valid once trimmed
  EXPECT_EQ(resolver->ResolveBackgroundColor(s, col), Hex("#01020304"));
  EXPECT_EQ(resolver->ResolveProgressColor(s, col), Hex("#55667788"));
  EXPECT_EQ(resolver->ResolveTextColor(s, col), Hex("#0A0B0C0D"));

  const auto plain = Sound("b");
  const config::Collection none;
  EXPECT_EQ(resolver->ResolveBackgroundColor(plain, none), Hex(defaults->GetBackgroundColor()));
  EXPECT_EQ(resolver->ResolveProgressColor(plain, none), Hex(defaults->GetProgressBarColor()));
  EXPECT_EQ(resolver->ResolveTextColor(plain, none), Hex(defaults->GetTextColor()));

  // Defaults the theme cannot give: the current theme's colours of the same role.
  auto blank = std::make_shared<color_utils::DefaultColors>(nullptr, std::make_shared<BlankTheme>(), 0);
  auto fallback = NewColorResolver(blank);
  EXPECT_EQ(fallback->ResolveBackgroundColor(plain, none), toolkit::CurrentColor("background"));
  // (the progress default always has a text: black at alpha 78 when the theme has none)
  EXPECT_EQ(fallback->ResolveProgressColor(plain, none), Hex("#00000078"));
  EXPECT_EQ(fallback->ResolveTextColor(plain, none), toolkit::CurrentColor("foreground"));
  EXPECT_FALSE(fallback->ResolveTextColor(plain, none).IsNone());
}

TEST_F(PanelDataTest, HandlersFollowTheMultiShotFlag) {
  auto controller = std::make_shared<StrictMock<MockController>>();
  auto factory = NewSoundPanelFactory(NewColorResolver(defaults), controller);
  auto ordinary = factory->CreatePanelData(Sound("o"), {});
  auto multiSound = Sound("m");
  multiSound.MultiShoot = true;
  auto multi = factory->CreatePanelData(multiSound, {});

  EXPECT_CALL(*controller, Stop("o"));
  EXPECT_CALL(*controller, SetVolume("o", 0.25));
  EXPECT_CALL(*controller, StopAll("m"));
  EXPECT_CALL(*controller, SetVolumeAll("m", 0.5));
  EXPECT_CALL(*controller, PlayOrPause("m", 0.8, _)).WillOnce([](auto, auto, collection::SoundInfo s) {
    EXPECT_TRUE(s.MultiShoot);
    EXPECT_EQ(s.ID, "m");
  });
  ordinary.OnRightTap();
  ordinary.OnVolumeChanged(0.25);
  multi.OnRightTap();
  multi.OnVolumeChanged(0.5);
  multi.OnTap(nullptr);
}

class SoundGridTest : public PanelDataTest {
 protected:
  std::vector<SoundButtonData> Records(std::initializer_list<const char*> ids) {
    auto factory = NewSoundPanelFactory(NewColorResolver(defaults), controller);
    std::vector<SoundButtonData> out;
    for (const char* id : ids) out.push_back(factory->CreatePanelData(Sound(id), {}));
    return out;
  }
  // A grid of sounds s0, s1, ... shown; volume: sound i's, else the default.
  void BuildShown(int count, const std::function<double(int)>& volume = nullptr) {
    auto factory = NewSoundPanelFactory(NewColorResolver(defaults), controller);
    std::vector<SoundButtonData> records;
    for (int i = 0; i < count; ++i) {
      collection::SoundInfo sound = Sound("s" + std::to_string(i));
      if (volume) sound.Volume = volume(i);
      records.push_back(factory->CreatePanelData(sound, {}));
    }
    grid->BuildGrid(records);
    Show();
  }
  void Show() {
    QWidget* c = grid->GetContainer();
    ASSERT_NE(c, nullptr);
    c->resize(800, 600);
    c->show();
  }
  void TearDown() override {
    delete grid->GetContainer();
    board_testing::Drain();
  }
  // The sound's button once the grid has made it (and, shown, laid it out); the test fails
  // with the sound's name if it never comes.
  widgets::SoundPanelWidget* ButtonOf(const std::string& soundID) {
    widgets::SoundPanelWidget* b = nullptr;
    EXPECT_TRUE(test_support::ButtonAppears(*grid, soundID, &b));
    return b;
  }
  std::shared_ptr<NiceMock<MockController>> controller = std::make_shared<NiceMock<MockController>>();
  std::shared_ptr<SoundGrid> grid = NewSoundGrid();
};

TEST_F(SoundGridTest, EmptyListGivesAnEmptyScrollingArea) {
  EXPECT_EQ(grid->GetContainer(), nullptr);
  grid->BuildGrid({});
  auto* scroll = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(grid->ButtonCount(), 0u);
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(SoundGridTest, ButtonsByIDInAScrollingGrid) {
  auto records = Records({"a", "b", "a"});
  records[1].BackgroundColor = Hex("#FF000080");
  grid->BuildGrid(records);
  auto* scroll = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(scroll, nullptr);
  auto* g = dynamic_cast<widgets::CellGridWidget*>(scroll->widget());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->CellCount(), 3u);  // both buttons of the repeated ID are shown ...
  EXPECT_EQ(grid->ButtonCount(), 2u);
  EXPECT_EQ(grid->Button("a"), g->Cell(2));  // ... the later one is in the map
  EXPECT_EQ(g->Padding(), 10);
  EXPECT_NE(grid->Button("b")->BackgroundLayer(), nullptr);
  EXPECT_EQ(grid->Button("b")->SoundNameText(), "Name b");
}

TEST_F(SoundGridTest, UpdatesApplyOnTheUiThreadClamped) {
  grid->BuildGrid(Records({"a"}));
  Show();
  auto* button = grid->Button("a");
  ASSERT_NE(button, nullptr);

  grid->UpdateButtonProgress("a", 1.3f);
  EXPECT_EQ(button->ProgressValue(), 0.0f);  // posted, not applied in the caller
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 1.0f; }));
  grid->UpdateButtonProgress("a", -0.2f);
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 0.0f; }));

  auto shown = [&](widgets::SVGIconWidget* icon) { return icon->CanvasObject()->isVisibleTo(button); };
  struct Case {
    const char* state;
    ButtonState typed;
    widgets::SVGIconWidget* icon;
  };
  for (bool byName : {true, false}) {
    for (const Case& c : {Case{"playing", ButtonState::Playing, button->PlayIcon()},
                          Case{"paused", ButtonState::Paused, button->PauseIcon()},
                          Case{"stopped", ButtonState::Stopped, button->StopIcon()}}) {
      if (byName) grid->UpdateButtonState("a", c.state);
      else grid->UpdateButtonState("a", c.typed);
      board_testing::Drain();
      EXPECT_TRUE(shown(c.icon)) << c.state << (byName ? " by name" : "");
      if (byName) {
        EXPECT_STREQ(ButtonStateName(c.typed), c.state);
      }
    }
  }
  grid->UpdateButtonState("a", "bogus");
  board_testing::Drain();
  EXPECT_TRUE(shown(button->StopIcon()));
  // Unknown sound IDs only log.
  grid->UpdateButtonState("nope", "playing");
  grid->UpdateButtonProgress("nope", 0.5f);
  board_testing::Drain();
}

QWidget* Bar(widgets::SoundPanelWidget* button) { return button->Layers().at(2)->findChild<QWidget*>(); }
int BarWidth(widgets::SoundPanelWidget* button) { return Bar(button)->width(); }
int PixelOf(widgets::SoundPanelWidget* button, float progress) {
  return static_cast<int>(std::lround(button->CurrentSize().width() * progress));
}

TEST_F(SoundGridTest, ProgressFloodFromPlaybackThreadsEndsAtTheLatestValue) {
  grid->BuildGrid(Records({"a", "b"}));
  Show();
  std::thread t1([&] {
    for (int i = 1; i <= 5000; ++i) grid->UpdateButtonProgress("a", static_cast<float>(i) / 10000.0f);
  });
  std::thread t2([&] {
    for (int i = 1; i <= 5000; ++i) grid->UpdateButtonProgress("b", 1.0f - static_cast<float>(i) / 10000.0f);
  });
  auto* a = ButtonOf("a");
  auto* b = ButtonOf("b");
  ASSERT_TRUE(a && b);
  // The UI thread keeps running meanwhile.
  while (a->ProgressValue() == 0.0f) QCoreApplication::processEvents();
  t1.join();
  t2.join();
  // Values within a pixel of the one shown wake nobody: the bar shows the last, to the pixel,
  // by the next frame.
  ProcessUntil([&] { return BarWidth(a) == PixelOf(a, 0.5f) && BarWidth(b) == PixelOf(b, 0.5f); });
  EXPECT_EQ(BarWidth(a), PixelOf(a, 0.5f));
  EXPECT_EQ(BarWidth(b), PixelOf(b, 0.5f));
}

// Counts the sizes the progress bar is given: one per progress value applied to it.
class ResizeCounter : public QObject {
 public:
  int resizes = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) ++resizes;
    return false;
  }
};

TEST_F(SoundGridTest, ReportsWithinAFrameApplyOnceWithTheLatestValue) {
  grid->BuildGrid(Records({"a"}));
  Show();
  auto* button = ButtonOf("a");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(ProcessUntil([&] { return button->width() > 100; }));  // laid out in its cell
  auto* bar = button->Layers().at(2)->findChild<QWidget*>();
  ASSERT_NE(bar, nullptr);
  ResizeCounter counter;
  bar->installEventFilter(&counter);

  // Reports as a short sound sends them, the UI thread idle in between; each one would move
  // the bar by a few pixels.
  constexpr int kReports = 40;
  QElapsedTimer clock;
  clock.start();
  for (int i = 1; i <= kReports; ++i) {
    grid->UpdateButtonProgress("a", static_cast<float>(i) / 50.0f);
    QCoreApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == static_cast<float>(kReports) / 50.0f; }));
  // One application per frame that passed, and the one after the reports. The frame clock
  // counts whole milliseconds, so two frames can come kFrameInterval - 1 ms apart.
  EXPECT_LE(counter.resizes, 2 + elapsed / (SoundGrid::kFrameInterval - 1)) << "in " << elapsed << " ms";
  EXPECT_GE(counter.resizes, 1);
  bar->removeEventFilter(&counter);
}

// Runs the event loop for at least ms of real time, calling between(elapsed ms) in between.
template <typename Between>
void RunFor(qint64 ms, Between between) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    between(clock.elapsed());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A long sound moves its bar a pixel only every few hundred reports: the UI thread wakes for
// each pixel, not for each frame while the sound plays.
TEST_F(SoundGridTest, ProgressWakesTheUiThreadOnlyWhenABarMovesAPixel) {
  grid->BuildGrid(Records({"a", "b"}));
  Show();
  auto* button = ButtonOf("a");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(ProcessUntil([&] { return button->width() > 100; }));  // laid out in its cell
  board_testing::Drain();
  const float pixel = 1.0f / static_cast<float>(button->CurrentSize().width());
  grid->UpdateButtonProgress("a", 10.7f * pixel);
  ASSERT_TRUE(ProcessUntil([&] { return BarWidth(button) == 11; }));
  QTest::qWait(4 * SoundGrid::kFrameInterval);
  const uint64_t before = grid->ProgressWakes();

  // Reports every millisecond or so for several frames, all within the same pixel.
  RunFor(8 * SoundGrid::kFrameInterval, [&](qint64 ms) {
    grid->UpdateButtonProgress("a", (10.7f + 0.2f * static_cast<float>(std::min<qint64>(ms, 200)) / 200.0f) * pixel);
  });
  EXPECT_EQ(grid->ProgressWakes(), before);
  EXPECT_EQ(BarWidth(button), 11);

  // Then a pixel every five frames, sub-pixel reports in between: a wake per pixel or so,
  // not one per frame.
  constexpr int kPixels = 6;
  for (int i = 1; i <= kPixels; ++i) {
    grid->UpdateButtonProgress("a", (11.7f + static_cast<float>(i)) * pixel);
    RunFor(5 * SoundGrid::kFrameInterval, [&](qint64) {
      grid->UpdateButtonProgress("a", (11.9f + static_cast<float>(i)) * pixel);
    });
  }
  EXPECT_TRUE(ProcessUntil([&] { return BarWidth(button) == 12 + kPixels; }));
  EXPECT_LE(grid->ProgressWakes(), before + 2 * kPixels);
  EXPECT_GE(grid->ProgressWakes(), before + 1);
}

// The data of a large board's buttons is made in order, over turns of the event loop of its
// own, and only then the first button.
TEST_F(SoundGridTest, ButtonDataIsMadeInOrderOverSeveralTurnsBeforeTheFirstButton) {
  constexpr size_t kCount = 40;
  auto factory = NewSoundPanelFactory(NewColorResolver(defaults), controller);
  int turn = 0;
  QTimer turns;
  turns.setInterval(0);
  QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
  turns.start();
  std::vector<size_t> made;
  std::vector<int> madeInTurn;
  size_t buttonsWhileMaking = 0;
  bool done = false;
  grid->BuildGridInSlices(
      kCount,
      [&](size_t i) {
        made.push_back(i);
        madeInTurn.push_back(turn);
        buttonsWhileMaking = std::max(buttonsWhileMaking, grid->BuiltSoFar());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a slice's budget holds a few
        return factory->CreatePanelData(Sound("s" + std::to_string(i)), {});
      },
      nullptr, [&] { done = true; });
  ASSERT_TRUE(ProcessUntil([&] { return done; }));
  std::vector<size_t> order(kCount);
  for (size_t i = 0; i < kCount; ++i) order[i] = i;
  EXPECT_EQ(made, order);
  EXPECT_GT(madeInTurn.back(), madeInTurn.front()) << "all the data was made in one turn";
  EXPECT_EQ(buttonsWhileMaking, 0u);
  EXPECT_EQ(grid->ButtonCount(), kCount);
  Show();
  EXPECT_TRUE(test_support::ButtonAppears(*grid, "s0"));
}

size_t PanelsAlive() {
  size_t n = 0;
  for (QWidget* w : QApplication::allWidgets()) n += dynamic_cast<widgets::SoundPanelWidget*>(w) != nullptr;
  return n;
}

// Sounds out of sight have records but no buttons; what playback and the slider did to them
// meanwhile shows once they are scrolled into sight again.
TEST_F(SoundGridTest, SoundsOutOfSightShowTheirStateProgressAndVolumeWhenScrolledIntoSight) {
  constexpr int kCount = 600;
  BuildShown(kCount);
  auto* scroll = qobject_cast<QScrollArea*>(grid->GetContainer());
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(test_support::ButtonAppears(*grid, "s0"));
  board_testing::Drain();
  QTest::qWait(50);
  EXPECT_EQ(grid->ButtonCount(), static_cast<size_t>(kCount));
  EXPECT_LT(PanelsAlive(), 100u) << "a button for every sound";
  EXPECT_EQ(grid->Button("s599"), nullptr);

  grid->Button("s0")->VolumeSlider()->setValue(30);
  grid->UpdateButtonState("s599", ButtonState::Playing);
  grid->UpdateButtonProgress("s599", 0.5f);
  grid->UpdateButtonState("s598", "paused");
  board_testing::Drain();

  // (A button that holds the focus is kept wherever it is.)
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  auto* bar = scroll->verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_TRUE(test_support::ButtonsAppear(*grid, {"s597", "s598", "s599"}))
      << bar->value() << "/" << bar->maximum() << " " << scroll->widget()->pos().y();
  ASSERT_TRUE(ProcessUntil([&] { return !grid->Button("s0"); })) << "the top row kept its buttons, " << PanelsAlive();
  auto* last = grid->Button("s599");
  auto shown = [](widgets::SoundPanelWidget* b, widgets::SVGIconWidget* icon) {
    return icon->CanvasObject()->isVisibleTo(b);
  };
  EXPECT_TRUE(shown(last, last->PlayIcon()));
  EXPECT_FALSE(shown(last, last->StopIcon()));
  EXPECT_FLOAT_EQ(last->ProgressValue(), 0.5f);
  EXPECT_TRUE(shown(grid->Button("s598"), grid->Button("s598")->PauseIcon()));
  EXPECT_TRUE(shown(grid->Button("s597"), grid->Button("s597")->StopIcon()));
  EXPECT_LT(PanelsAlive(), 100u);

  bar->setValue(0);
  ASSERT_TRUE(test_support::ButtonsAppear(*grid, {"s0", "s1"}));
  board_testing::Drain();
  EXPECT_EQ(grid->Button("s0")->VolumeSlider()->value(), 30);
  EXPECT_DOUBLE_EQ(grid->Button("s0")->GetCurrentVolume(), 0.3);
  EXPECT_EQ(grid->Button("s1")->VolumeSlider()->value(), 80);
}

// Buttons are reused for the sounds that come into sight: each one shown names its own sound
// and plays its own sound when tapped, wherever the view jumps, and its slider stands at its
// own sound's volume in the frame it comes into sight in.
TEST_F(SoundGridTest, ReusedButtonsShowAndPlayTheirOwnSound) {
  constexpr int kCount = 600;
  const auto volume = [](int i) { return (i % 90 + 5) / 100.0; };
  BuildShown(kCount, volume);
  ASSERT_TRUE(test_support::ButtonAppears(*grid, "s0"));
  board_testing::Drain();
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  auto* bar = area->verticalScrollBar();
  for (const int value : {bar->maximum(), bar->maximum() / 2, 0, bar->maximum() / 3}) {
    SCOPED_TRACE(value);
    bar->setValue(value);
    // Before any posted task runs: what the next frame paints.
    size_t inSight = 0;
    for (int i = 0; i < kCount; ++i) {
      widgets::SoundPanelWidget* b = grid->Button("s" + std::to_string(i));
      if (!b || !QRect(b->mapTo(area->viewport(), QPoint(0, 0)), b->size()).intersects(area->viewport()->rect())) {
        continue;
      }
      ++inSight;
      EXPECT_EQ(b->VolumeSlider()->value(), std::lround(volume(i) * 100)) << "s" << i;
    }
    EXPECT_GT(inSight, 0u);
    board_testing::Drain();
    size_t shown = 0;
    for (int i = 0; i < kCount; ++i) {
      const std::string id = "s" + std::to_string(i);
      widgets::SoundPanelWidget* b = grid->Button(id);
      if (!b) continue;
      ++shown;
      EXPECT_EQ(b->SoundNameText().toStdString(), "Name " + id);
      EXPECT_EQ(b->accessibleName().toStdString(), "Name " + id);
    }
    EXPECT_GT(shown, 0u);
  }
  EXPECT_LT(PanelsAlive(), 100u);
  widgets::SoundPanelWidget* b = nullptr;
  bar->setValue(bar->maximum());
  ASSERT_TRUE(test_support::ButtonAppears(*grid, "s599", &b));
  EXPECT_CALL(*controller, PlayOrPause("s599", _, _)).Times(1);
  b->Tapped();
}

// A reused button shows all of its new sound, not only its name: the loop and multi-shot
// icons, the state and progress reported while it was out of sight, its slider at the sound's
// volume (moved, it sets that sound's volume) and the sound's own picture.
TEST_F(SoundGridTest, AReusedButtonShowsAllOfItsOwnSound) {
  constexpr int kCount = 600;
  QTemporaryDir dir;
  const std::vector<QColor> colours = {QColor(220, 0, 0), QColor(0, 200, 0), QColor(0, 0, 230)};
  std::vector<std::string> pictures;
  for (const QColor& colour : colours) {
    QImage picture(330, 290, QImage::Format_RGB32);
    picture.fill(colour);
    pictures.push_back(dir.filePath(colour.name() + ".png").toStdString());
    ASSERT_TRUE(picture.save(QString::fromStdString(pictures.back())));
  }
  const auto loops = [](int i) { return i % 3 == 0; };
  const auto multi = [](int i) { return i % 4 == 1; };
  const auto volume = [](int i) { return (i % 50 + 10) / 100.0; };
  auto factory = NewSoundPanelFactory(NewColorResolver(defaults), controller);
  std::vector<SoundButtonData> records;
  for (int i = 0; i < kCount; ++i) {
    collection::SoundInfo sound = Sound("s" + std::to_string(i));
    sound.Loop = loops(i);
    sound.MultiShoot = multi(i);
    sound.Volume = volume(i);
    sound.SoundWaveFilePath = pictures[static_cast<size_t>(i) % pictures.size()];
    records.push_back(factory->CreatePanelData(sound, {}));
  }
  grid->BuildGrid(records);
  Show();
  ASSERT_TRUE(test_support::ButtonAppears(*grid, "s0"));
  // Played while out of sight.
  struct Played {
    int sound;
    ButtonState state;
    float progress;
  };
  const std::vector<Played> played = {{599, ButtonState::Playing, 0.5f}, {598, ButtonState::Paused, 0.25f},
                                      {301, ButtonState::Playing, 0.75f}, {300, ButtonState::Paused, 0.1f}};
  for (const Played& p : played) {
    grid->UpdateButtonState("s" + std::to_string(p.sound), p.state);
    grid->UpdateButtonProgress("s" + std::to_string(p.sound), p.progress);
  }
  board_testing::Drain();
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  auto* bar = area->verticalScrollBar();
  const auto inSight = [&](const QWidget* b) {
    return QRect(b->mapTo(area->viewport(), QPoint(0, 0)), b->size()).intersects(area->viewport()->rect());
  };
  const auto shown = [](widgets::SoundPanelWidget* b, widgets::SVGIconWidget* icon) {
    return icon->CanvasObject()->isVisibleTo(b);
  };
  for (const int value : {bar->maximum(), bar->maximum() / 2, 0, bar->maximum() / 2 + 40, bar->maximum()}) {
    SCOPED_TRACE(value);
    bar->setValue(value);
    std::vector<std::pair<int, widgets::SoundPanelWidget*>> seen;
    for (int i = 0; i < kCount; ++i) {
      if (auto* b = grid->Button("s" + std::to_string(i)); b && inSight(b)) seen.emplace_back(i, b);
    }
    ASSERT_FALSE(seen.empty());
    // Their pictures come from the workers.
    EXPECT_TRUE(ProcessUntil([&] {
      return std::all_of(seen.begin(), seen.end(), [](const auto& s) { return !s.second->DrawnPicture().isNull(); });
    }));
    for (const auto& [i, b] : seen) {
      SCOPED_TRACE("s" + std::to_string(i));
      ASSERT_EQ(grid->Button("s" + std::to_string(i)), b);
      EXPECT_EQ(shown(b, b->LoopIconWidget()), loops(i));
      EXPECT_EQ(shown(b, b->MultiShootIconWidget()), multi(i));
      const auto report = std::find_if(played.begin(), played.end(), [i = i](const Played& p) { return p.sound == i; });
      const ButtonState state = report == played.end() ? ButtonState::Stopped : report->state;
      EXPECT_EQ(shown(b, b->PlayIcon()), state == ButtonState::Playing);
      EXPECT_EQ(shown(b, b->PauseIcon()), state == ButtonState::Paused);
      EXPECT_EQ(shown(b, b->StopIcon()), state == ButtonState::Stopped);
      EXPECT_FLOAT_EQ(b->ProgressValue(), report == played.end() ? 0.0f : report->progress);
      EXPECT_EQ(b->VolumeSlider()->value(), std::lround(volume(i) * 100));
      EXPECT_DOUBLE_EQ(b->GetCurrentVolume(), volume(i));
      const QImage picture = b->DrawnPicture().toImage();
      if (!picture.isNull()) {
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2),
                  colours[static_cast<size_t>(i) % colours.size()]);
      }
    }
  }
  // The slider of a reused button sets its own sound's volume, and only that one's.
  board_testing::Drain();
  widgets::SoundPanelWidget* last = grid->Button("s599");
  ASSERT_NE(last, nullptr);
  EXPECT_CALL(*controller, SetVolume(::testing::Ne("s599"), _)).Times(0);
  EXPECT_CALL(*controller, SetVolumeAll(_, _)).Times(0);
  EXPECT_CALL(*controller, SetVolume("s599", ::testing::DoubleNear(0.42, 1e-9))).Times(1);
  last->VolumeSlider()->setValue(42);
  board_testing::Drain();
}

// A button held down by the mouse keeps its sound while the board scrolls under it by the
// wheel and the keys, as the one holding the keyboard focus does: its release plays no other
// sound, and Space plays the focused one's own.
TEST_F(SoundGridTest, AButtonHeldDownKeepsItsSoundWhileTheBoardScrolls) {
  constexpr int kCount = 600;
  BuildShown(kCount);
  auto* area = qobject_cast<QScrollArea*>(grid->GetContainer());
  QApplication::setActiveWindow(area);
  ASSERT_TRUE(QTest::qWaitForWindowActive(area));
  widgets::SoundPanelWidget* pressed = ButtonOf("s1");
  widgets::SoundPanelWidget* focused = ButtonOf("s2");
  ASSERT_TRUE(pressed && focused);
  ASSERT_TRUE(ProcessUntil([&] { return pressed->width() > 100; }));
  board_testing::Drain();
  QWindow* window = area->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint at = pressed->mapTo(area, pressed->rect().center());
  // Through the window, as the window system delivers it: the press goes where Qt sends the
  // release.
  QTest::mousePress(window, Qt::LeftButton, {}, at);
  // (The press gave the focus to the scroll area.)
  focused->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), focused);
  auto* bar = area->verticalScrollBar();
  for (int notch = 0; notch < 40; ++notch) {
    QWheelEvent wheel(QPointF(at), QPointF(area->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    ProcessUntil([] { return false; }, 2);
  }
  for (int page = 0; page < 6; ++page) {
    QTest::keyClick(focused, Qt::Key_PageDown);
    ProcessUntil([] { return false; }, 2);
  }
  board_testing::Drain();
  ASSERT_GT(bar->value(), 4 * area->viewport()->height()) << "the board did not scroll far";
  EXPECT_EQ(grid->Button("s1"), pressed) << "the pressed button went to another sound";
  EXPECT_EQ(pressed->SoundNameText().toStdString(), "Name s1");
  EXPECT_EQ(grid->Button("s2"), focused);
  EXPECT_CALL(*controller, PlayOrPause(::testing::Ne("s1"), _, _)).Times(0);
  QTest::mouseRelease(window, Qt::LeftButton, {}, at);
  board_testing::Drain();
  ::testing::Mock::VerifyAndClearExpectations(controller.get());
  EXPECT_CALL(*controller, PlayOrPause("s2", _, _)).Times(1);
  QTest::keyClick(focused, Qt::Key_Space);
}

// Bars moving steadily, as sounds of a few seconds move them, a pixel every three frames,
// while the UI thread is now and then busy for a few milliseconds: the frames keep to the
// bars' pace, about one per pixel, however late each frame came.
TEST_F(SoundGridTest, FramesKeepTheBarsPaceWhenFramesComeLate) {
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
  grid->BuildGrid(Records({"a", "b", "c", "d", "e", "f", "g", "h"}));
  Show();
  ASSERT_TRUE(test_support::ButtonsAppear(*grid, ids));
  ASSERT_TRUE(ProcessUntil([&] { return grid->Button("h")->width() > 100; }));  // laid out in their cells
  board_testing::Drain();
  const double width = grid->Button("a")->CurrentSize().width();
  constexpr double kMsPerPixel = 3.0 * SoundGrid::kFrameInterval;
  // As playback threads report: every millisecond, the sounds a fraction of a pixel apart.
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread reporter([&] {
    while (!stop.load()) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      for (size_t i = 0; i < ids.size(); ++i) {
        const double pixels = 10.0 + static_cast<double>(i) / static_cast<double>(ids.size()) + ms / kMsPerPixel;
        grid->UpdateButtonProgress(ids[i], static_cast<float>(pixels / width));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The UI thread busy for 0 to 15 ms at a time, in a fixed pattern.
  const auto run = [&](double ms) {
    QElapsedTimer clock;
    clock.start();
    for (int turn = 0; clock.elapsed() < ms; ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(turn * 7 % 16));
    }
    return static_cast<double>(clock.elapsed());
  };
  run(10 * kMsPerPixel);
  const uint64_t before = grid->ProgressWakes();
  const double pixels = run(40 * kMsPerPixel) / kMsPerPixel;
  stop = true;
  reporter.join();
  const auto wakes = static_cast<double>(grid->ProgressWakes() - before);
  // Counted in whole pixels between frames, the late frames' gaps made the pace look faster
  // and held the frames well above one per pixel.
  EXPECT_LE(wakes, 1.1 * pixels + 1) << "over " << pixels << " pixels";
  EXPECT_GE(wakes, 1);
}

// One instance's reporter finds its button once; a rebuilt grid is found again, a gone one
// is not reached.
TEST_F(SoundGridTest, ReporterFollowsItsSoundAcrossRebuildsAndOutlivesTheGrid) {
  grid->BuildGrid(Records({"a"}));
  Show();
  auto report = SoundGrid::ProgressReporter(grid, "a");
  auto unknown = SoundGrid::ProgressReporter(grid, "nope");
  ASSERT_TRUE(report);
  ASSERT_TRUE(test_support::ButtonAppears(*grid, "a"));
  std::thread([&] { report(0.5f); }).join();
  ASSERT_TRUE(ProcessUntil([&] { return grid->Button("a") && grid->Button("a")->ProgressValue() == 0.5f; }));
  unknown(0.5f);  // only logs

  // Rebuilt whole, then in slices as a board loads a collection: the sound plays on, and its
  // reports reach the new button either way.
  for (const bool sliced : {false, true}) {
    SCOPED_TRACE(sliced ? "built in slices" : "built whole");
    QPointer<widgets::SoundPanelWidget> old = grid->Button("a");
    delete grid->GetContainer();
    if (sliced) {
      bool done = false;
      grid->BuildGridInSlices(Records({"b", "c", "d", "a"}), nullptr, [&] { done = true; });
      ASSERT_TRUE(ProcessUntil([&] { return done; }));
    } else {
      grid->BuildGrid(Records({"b", "a"}));
    }
    Show();
    ASSERT_TRUE(test_support::ButtonsAppear(*grid, {"a", "b"}));
    EXPECT_TRUE(old.isNull());
    const float value = sliced ? 0.5f : 0.25f;
    std::thread([&] { report(value); }).join();
    ASSERT_TRUE(ProcessUntil([&] { return grid->Button("a") && grid->Button("a")->ProgressValue() == value; }));
    EXPECT_EQ(grid->Button("b")->ProgressValue(), 0.0f);
  }

  QPointer<QWidget> shown = grid->GetContainer();
  grid.reset();
  ASSERT_TRUE(ProcessUntil([&] { return shown.isNull(); }));
  std::thread([&] { report(0.75f); }).join();  // the grid is gone: nothing to reach
  QTest::qWait(3 * SoundGrid::kFrameInterval);
  EXPECT_FALSE(SoundGrid::ProgressReporter(nullptr, "a"));
  grid = NewSoundGrid();
}

TEST_F(SoundGridTest, PendingProgressNeverReachesAGoneButtonOrGrid) {
  grid->BuildGrid(Records({"a"}));
  Show();
  auto* button = ButtonOf("a");
  ASSERT_NE(button, nullptr);
  grid->UpdateButtonProgress("a", 0.3f);
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 0.3f; }));
  // The frame clock runs: a value waits for it while its button goes.
  grid->UpdateButtonProgress("a", 0.6f);
  delete grid->GetContainer();
  EXPECT_EQ(grid->Button("a"), nullptr);
  grid->UpdateButtonProgress("a", 0.9f);
  QTest::qWait(3 * SoundGrid::kFrameInterval);

  // A grid dropped on a playback thread while a value waits for the frame.
  auto other = NewSoundGrid();
  other->BuildGrid(Records({"b"}));
  QPointer<QWidget> shown = other->GetContainer();
  shown->show();
  other->UpdateButtonProgress("b", 0.2f);
  ASSERT_TRUE(ProcessUntil([&] { return other->Button("b") && other->Button("b")->ProgressValue() == 0.2f; }));
  other->UpdateButtonProgress("b", 0.4f);
  std::thread([g = std::move(other)]() mutable { g.reset(); }).join();
  ASSERT_TRUE(ProcessUntil([&] { return shown.isNull(); }));
  QTest::qWait(3 * SoundGrid::kFrameInterval);
}

TEST_F(SoundGridTest, UpdateForAReplacedButtonDoesNothingElse) {
  grid->BuildGrid(Records({"a"}));
  QPointer<widgets::SoundPanelWidget> old = grid->Button("a");
  grid->UpdateButtonState("a", "playing");
  grid->BuildGrid(Records({"a"}));
  board_testing::Drain();
  EXPECT_TRUE(old.isNull());  // the previous, unshown container went with its buttons
  ASSERT_NE(grid->Button("a"), nullptr);
  EXPECT_FALSE(grid->Button("a")->PlayIcon()->CanvasObject()->isVisibleTo(grid->Button("a")));
}

}  // namespace
}  // namespace quenlark::ui::sound_board
