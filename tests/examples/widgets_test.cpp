// The gallery's widgets: the aspect grid, the sortable tiles, the progress bar, the
// right-clickable label; and pictures of the grids and the bar, drawn on their window's colour
// and kept by `make screenshots` for a look by eye.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "examples/aspect_grid_layout.h"
#include "examples/example_test_support.h"
#include "examples/grid_columns.h"
#include "examples/right_clickable_label.h"
#include "examples/sortable_tile.h"
#include "examples/sound_panels.h"
#include "examples/sound_progress_bar.h"
#include "support/qt_screenshots.h"
#include "ui/toolkit/scroll.h"
#include "ui/widgets/custom_grid_widget.h"

namespace quenlark::examples {
namespace {

using testing_support::ProcessEvents;

// The caller must have shown the window first; pending events are handled here so that the latest
// layout and changes are in the picture.
void Shot(QWidget* w, const char* name) {
  ProcessEvents();
  const QImage img = test_support::Grab(w);
  EXPECT_TRUE(test_support::LooksDrawn(img, w->palette().color(QPalette::Window), 0.05)) << name;
  test_support::KeepScreenshot(img, QStringLiteral("examples/%1").arg(name));
}

// Three columns with gaps of 8 in a width of 316 leave (316 - 2 * 8) / 3 = 100 for a cell, and 100
// / 1.6 = 62.5 for its height. Columns start 108 apart, and the fourth cell opens a second row at
// 62.5 + 8 = 70.5.
TEST(AspectGridLayout, CellsFollowTheWidthAndAspect) {
  AspectGridLayout grid(3, 1.6f, 8);
  const auto cells = grid.Layout(4, QSizeF(316, 500));
  ASSERT_EQ(cells.size(), 4u);
  const double xs[] = {0, 108, 216};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(cells[i].x(), xs[i]);
    EXPECT_DOUBLE_EQ(cells[i].y(), 0);
    EXPECT_DOUBLE_EQ(cells[i].width(), 100);
    EXPECT_DOUBLE_EQ(cells[i].height(), 62.5);
  }
  EXPECT_DOUBLE_EQ(cells[3].x(), 0);
  EXPECT_DOUBLE_EQ(cells[3].y(), 70.5);

  // Forty cells in three columns need 14 rows, the last one partly filled: 14 * 62.5 + 13 * 8 =
  // 979.
  EXPECT_EQ(grid.MinSize(40), QSizeF(316, 979));

  // A column count of 0 or less is taken as 1.
  grid.Cols = 0;
  // One column takes the full 160, giving a height of 100 and a second row at 100 + 8 = 108. The
  // height of 0 passed in has no influence, as cells follow the width.
  const auto one = grid.Layout(2, QSizeF(160, 0));
  EXPECT_DOUBLE_EQ(one[0].width(), 160);
  EXPECT_DOUBLE_EQ(one[1].y(), 108);
}

TEST(AspectGridLayout, PlacesWidgetsOfAContainer) {
  ExampleApp();
  QWidget container;
  // Given the container as its parent, the layout is installed on it and deleted with it, and the
  // buttons added later become the container's children.
  auto* grid = new AspectGridLayout(3, 1.6f, 8, &container);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < 4; ++i) {
    buttons.push_back(new QPushButton(QString::number(i)));
    // With the Ignored policy the button's own size hint does not hold the cell to a size, so the
    // aspect alone decides.
    buttons.back()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    grid->addWidget(buttons.back());
  }
  container.resize(316, 200);
  container.show();
  ProcessEvents();
  EXPECT_EQ(buttons[1]->geometry(), QRect(108, 0, 100, 63));  // 62.5 rounded
  EXPECT_EQ(buttons[3]->pos(), QPoint(0, 71));                // 70.5 rounded
  // Placements keeps the exact fractions while the widgets get whole pixels. Working from the
  // rounded values instead would let errors add up from row to row.
  EXPECT_EQ(grid->Placements()[3], QRectF(0, 70.5, 100, 62.5));
  EXPECT_EQ(grid->heightForWidth(316), 133);  // 70.5 + 62.5
}

// Each pair of neighbouring cases straddles a step: a further column comes at 300, 600, 900 and
// 1200, and from there the count stays at 5 however wide the window is.
TEST(GridColumns, RuleByWidth) {
  const std::pair<int, int> cases[] = {{0, 1},   {299, 1}, {300, 2},  {599, 2},  {600, 3},
                                       {899, 3}, {900, 4}, {1199, 4}, {1200, 5}, {4000, 5}};
  for (auto [width, cols] : cases) EXPECT_EQ(ColumnsForWidth(width), cols) << width;
}

// A shown window with six coloured tiles in three columns, shared by the tile tests. The
// constructor handles events before it returns, so tile positions can be read straight away.
struct TileGrid {
  TileGrid() {
    ExampleApp();
    auto* layout = new QVBoxLayout(&window);
    grid = new SortableGrid(3);
    const Color colors[] = {Color::RGBA(200, 0, 0, 255),   Color::RGBA(0, 200, 0, 255),
                            Color::RGBA(0, 0, 200, 255),   Color::RGBA(200, 200, 0, 255),
                            Color::RGBA(200, 0, 200, 255), Color::RGBA(0, 200, 200, 255)};
    for (int i = 0; i < 6; ++i) grid->Add(NewSortableTile(i, colors[i], grid));
    layout->addWidget(grid);
    window.resize(400, 300);
    window.show();
    ProcessEvents();
  }
  // Reads the letters in the order of Objects, so a swap shows as two letters changing places.
  std::string Order() const {
    std::string s;
    for (SortableTile* t : grid->Objects) s += t->Text().toStdString();
    return s;
  }
  // The index is a place in the present order, not a tile's first number, so after a swap it finds
  // another tile. The result is in window coordinates, which the drag calls take.
  QPoint CentreInWindow(int index) const {
    SortableTile* t = grid->Objects[index];
    return t->mapTo(&const_cast<QWidget&>(window), t->rect().center());
  }
  // Has to stay above window: members are built in the order of declaration, and a QWidget needs
  // the application to exist already.
  testing_support::AppFirst app;
  QWidget window;
  // Not deleted here, because adding it to the window's layout makes it a child of the window.
  SortableGrid* grid = nullptr;
};

// Sends the event straight to the target, wherever the point lies. The dragged tile thus gets the
// moves and the release even over another tile, as it would while holding the mouse.
void SendMouse(QWidget* target, QEvent::Type type, QPoint inWindow, Qt::MouseButtons buttons) {
  const QPoint local = target->mapFrom(target->window(), inWindow);
  // Qt expects no single button on a move event, while the held ones are passed separately. On a
  // release the held set no longer contains the left button, which is why that call passes
  // NoButton.
  QMouseEvent e(type, QPointF(local), QPointF(inWindow), QPointF(target->mapToGlobal(local)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

TEST(SortableTile, DroppingAOntoFSwapsThemAndReports) {
  TileGrid g;
  ASSERT_EQ(g.Order(), "ABCDEF");
  SortableTile* a = g.grid->Objects[0];
  const QPoint from = g.CentreInWindow(0);
  const QPoint to = g.CentreInWindow(5);
  SendMouse(a, QEvent::MouseButtonPress, from, Qt::LeftButton);
  // The first move starts the drag and creates the ghost, which the test needs before it reads the
  // size.
  SendMouse(a, QEvent::MouseMove, from + QPoint(20, 20), Qt::LeftButton);
  ASSERT_NE(a->Ghost(), nullptr);
  EXPECT_EQ(a->Ghost()->size(), a->size());
  SendMouse(a, QEvent::MouseMove, to, Qt::LeftButton);
  // The ghost's top left corner is kept 40 pixels left of and above the pointer.
  EXPECT_EQ(a->Ghost()->pos(), to - QPoint(40, 40));
  testing::internal::CaptureStderr();
  // The swap and its message happen at the release, so the capture surrounds just this event. The
  // message gives places in the grid, 0 and 5, and the ghost is gone afterwards.
  SendMouse(a, QEvent::MouseButtonRelease, to, Qt::NoButton);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.Order(), "FBCDEA");
  EXPECT_EQ(err, "Intercambiado elemento 0 con 5\n");
  EXPECT_EQ(a->Ghost(), nullptr);
  // Lets the layout move the tiles; the positions compared below would otherwise still be the old
  // ones.
  ProcessEvents();
  // The tiles moved, not their letters: A now sits where F was.
  EXPECT_EQ(g.grid->Objects[5]->Text(), "A");
  EXPECT_EQ(g.CentreInWindow(5), to);
}

TEST(SortableTile, DropOnItselfBetweenTilesOrOutsideChangesNothing) {
  TileGrid g;
  SortableTile* b = g.grid->Objects[1];
  const QPoint centreB = g.CentreInWindow(1);
  // A point in the gap between B and C.
  SortableTile* c = g.grid->Objects[2];
  // Halfway between the right edge of B and the left edge of C, both in window coordinates.
  const int gapX = (b->mapTo(&g.window, QPoint(b->width(), 0)).x() + c->mapTo(&g.window, QPoint(0, 0)).x()) / 2;
  const QPoint gap(gapX, centreB.y());
  // The four drops use one grid in turn, so each DragEnd must also leave the tile ready for a new
  // drag. Dragged and DragEnd are called directly, without mouse events.
  for (QPoint drop : {centreB, gap, QPoint(-100, -100), QPoint(1000, 1000)}) {
    testing::internal::CaptureStderr();
    b->Dragged(QPointF(centreB + QPoint(10, 10)));
    b->Dragged(QPointF(drop));
    b->DragEnd();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g.Order(), "ABCDEF");
  }
}

TEST(SortableTile, ScreenshotAfterASwap) {
  TileGrid g;
  // Objects[0] is the same tile in all three calls, since the order changes only when DragEnd
  // makes the swap.
  g.grid->Objects[0]->Dragged(QPointF(g.CentreInWindow(0)));
  g.grid->Objects[0]->Dragged(QPointF(g.CentreInWindow(5)));
  // Keeps the swap's message out of the test output; its text is checked in another test.
  testing::internal::CaptureStderr();
  g.grid->Objects[0]->DragEnd();
  (void)testing::internal::GetCapturedStderr();
  Shot(&g.window, "draggable_grid");
}

TEST(GridScreenshots, AspectGridAndSoundGrid) {
  ExampleApp();
  {
    QWidget window;
    auto* container = new QWidget;
    auto* grid = new AspectGridLayout(3, 1.6f, 8, container);
    for (int i = 1; i <= 40; ++i) {
      auto* b = new QPushButton(QString::fromUtf8("Botón %1").arg(i));
      b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
      grid->addWidget(b);
    }
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Forty buttons make 14 rows, too many for a window 600 high, so the container goes into a
    // vertical scroll.
    layout->addWidget(ui::toolkit::NewVScroll(container));
    window.resize(800, 600);
    window.show();
    Shot(&window, "grid_warp");
  }
  {
    QWidget window;
    auto grid = ui::widgets::NewCustomGridWidget({.Items = CreateSoundPanelWidgets(20), .Padding = 10});
    // Creating the grid can fail and then gives no value, so this is checked before the result is
    // dereferenced.
    ASSERT_TRUE(grid.has_value());
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("SoundGrid")));
    // The stretch of 1 gives the scroll area all spare height, and the label keeps its own.
    layout->addWidget(ui::toolkit::NewVScroll(*grid), 1);
    window.resize(600, 400);
    window.show();
    Shot(&window, "custom_grid_widget");
  }
}

// A clock the test moves by hand.
struct ManualClock {
  // The counter is shared with the functions made by Fn. In the tests the bar is declared before
  // the clock and so outlives it; a plain reference would then dangle in the bar's copy.
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
  SoundProgressBar::Clock Fn() const {
    auto p = ns;
    return [p] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(p->load())); };
  }
  // Converts to nanoseconds before adding: 2000 ms moves the counter by 2,000,000,000.
  void Advance(std::chrono::milliseconds d) { ns->fetch_add(std::chrono::nanoseconds(d).count()); }
};

TEST(SoundProgressBar, DefaultsAndSize) {
  ExampleApp();
  std::unique_ptr<SoundProgressBar> bar(NewSoundProgressBar({}));
  EXPECT_EQ(bar->BarHeight(), 8);
  EXPECT_EQ(bar->MinSize(), QSize(100, 8));
  // The width is taken but the height of 50 is not; the bar keeps the height it was created with.
  bar->Resize(QSize(200, 50));
  EXPECT_EQ(bar->size(), QSize(200, 8));
  EXPECT_EQ(bar->Background()->palette().color(QPalette::Window), QColor(60, 60, 60));
  EXPECT_EQ(bar->Bar()->palette().color(QPalette::Window), QColor(220, 50, 50));
  std::unique_ptr<SoundProgressBar> tall(NewSoundProgressBar({.Height = 12}));
  EXPECT_EQ(tall->MinSize(), QSize(100, 12));
}

TEST(SoundProgressBar, SmallStepsAreImmediateLargeJumpsAnimated) {
  ExampleApp();
  std::unique_ptr<SoundProgressBar> bar(NewSoundProgressBar({}));
  bar->Resize(QSize(200, 8));
  // Steps of up to 0.1 are shown at once. The filled part is the share of the width: 0.05 * 200 =
  // 10.
  bar->SetProgress(0.05f);
  EXPECT_FALSE(bar->IsAnimating());
  EXPECT_FLOAT_EQ(bar->AnimatedValue(), 0.05f);
  EXPECT_EQ(bar->Bar()->width(), 10);

  bar->SetProgress(0.0f);
  bar->SetProgress(0.1f);  // exactly 0.1 more: at once
  EXPECT_FALSE(bar->IsAnimating());
  EXPECT_FLOAT_EQ(bar->AnimatedValue(), 0.1f);

  bar->SetProgress(0.7f);
  EXPECT_TRUE(bar->IsAnimating());
  // GetProgress gives the new target immediately, while AnimatedValue is still on its way from
  // 0.1.
  EXPECT_FLOAT_EQ(bar->GetProgress(), 0.7f);
  EXPECT_LT(bar->AnimatedValue(), 0.7f);
  // The wait keeps the event loop running, which the animation needs in order to advance.
  QTRY_VERIFY_WITH_TIMEOUT(!bar->IsAnimating(), 5000);
  EXPECT_FLOAT_EQ(bar->AnimatedValue(), 0.7f);
  EXPECT_EQ(bar->Bar()->width(), 140);

  // A value near the shown one during an animation stops it and shows the value.
  bar->SetProgress(0.0f);
  ASSERT_TRUE(bar->IsAnimating());
  // The distance is measured from the value shown, not from the target of the running animation. A
  // step of 0.05 from here is therefore small, and the max below covers a shown value under 0.05,
  // where the result is clamped at 0.
  const float shown = bar->AnimatedValue();
  bar->SetProgress(shown - 0.05f);
  EXPECT_FALSE(bar->IsAnimating());
  EXPECT_FLOAT_EQ(bar->AnimatedValue(), std::max(shown - 0.05f, 0.0f));

  // Values outside 0 to 1 are clamped, so 1.7 is kept as 1 and -1 as 0.
  bar->SetProgress(1.7f);
  EXPECT_FLOAT_EQ(bar->GetProgress(), 1.0f);
  bar->SetProgress(-1);
  EXPECT_FLOAT_EQ(bar->GetProgress(), 0.0f);
}

TEST(SoundProgressBar, RunPauseResumeAndComplete) {
  ExampleApp();
  int completed = 0;
  // The callback holds completed by reference, so the counter is declared before the bar and
  // outlives it.
  std::unique_ptr<SoundProgressBar> bar(NewSoundProgressBar({.OnComplete = [&] { ++completed; }}));
  ManualClock clock;
  // Set before playing starts, so that the start and all later readings come from the same clock.
  bar->SetClock(clock.Fn());
  bar->Resize(QSize(100, 8));

  bar->PlayWithDuration(std::chrono::seconds(5));
  EXPECT_TRUE(bar->IsPlaying());
  clock.Advance(std::chrono::milliseconds(2000));
  // 2000 of 5000 ms gives 0.4. The bar updates from the event loop, so the test waits for it; the
  // clock stands still meanwhile, and the value cannot run past 0.4.
  QTRY_COMPARE_WITH_TIMEOUT(bar->GetProgress(), 0.4f, 5000);
  bar->Pause();
  EXPECT_FALSE(bar->IsPlaying());
  clock.Advance(std::chrono::milliseconds(10000));  // paused time does not count
  ProcessEvents();
  EXPECT_FLOAT_EQ(bar->GetProgress(), 0.4f);

  bar->Resume();
  EXPECT_TRUE(bar->IsPlaying());
  clock.Advance(std::chrono::milliseconds(1500));
  // The resumed run continues from 0.4: another 1500 of 5000 ms adds 0.3.
  QTRY_COMPARE_WITH_TIMEOUT(bar->GetProgress(), 0.7f, 5000);
  EXPECT_EQ(completed, 0);
  clock.Advance(std::chrono::milliseconds(1500));  // 3 s after the resume: full
  // Waits for the callback rather than for the value, so the checks after it see the finished
  // state.
  QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 5000);
  EXPECT_FLOAT_EQ(bar->GetProgress(), 1.0f);
  EXPECT_FALSE(bar->IsPlaying());
  EXPECT_EQ(bar->Bar()->width(), 100);
  bar->Resume();  // at 1: nothing
  EXPECT_FALSE(bar->IsPlaying());
}

TEST(SoundProgressBar, StopEmptiesAndNeverCompletes) {
  ExampleApp();
  int completed = 0;
  std::unique_ptr<SoundProgressBar> bar(NewSoundProgressBar({.OnComplete = [&] { ++completed; }}));
  ManualClock clock;
  bar->SetClock(clock.Fn());
  bar->Resize(QSize(100, 8));
  bar->PlayWithDuration(std::chrono::seconds(5));
  clock.Advance(std::chrono::milliseconds(2500));
  QTRY_COMPARE_WITH_TIMEOUT(bar->GetProgress(), 0.5f, 5000);
  // Restarting empties the bar first.
  bar->PlayWithDuration(std::chrono::seconds(5));
  EXPECT_FLOAT_EQ(bar->GetProgress(), 0.0f);
  bar->Stop();
  EXPECT_FALSE(bar->IsPlaying());
  // Goes well past the full five seconds and lets events run: a tick still active after Stop would
  // fill the bar or raise the counter.
  clock.Advance(std::chrono::milliseconds(10000));
  ProcessEvents();
  EXPECT_FLOAT_EQ(bar->GetProgress(), 0.0f);
  EXPECT_EQ(bar->Bar()->width(), 0);
  EXPECT_EQ(completed, 0);
}

TEST(SoundProgressBar, Screenshot) {
  ExampleApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  SoundProgressBar* bar = NewSoundProgressBar(
      {.BackgroundColor = Color::RGBA(40, 40, 40, 255), .ProgressColor = Color::RGBA(220, 50, 50, 255), .Height = 12});
  layout->addWidget(new QLabel(QStringLiteral("Sound Progress Bar Demo")));
  layout->addWidget(bar);
  layout->addStretch(1);
  window.resize(400, 200);
  window.show();
  ProcessEvents();
  bar->SetProgress(0.35f);
  // A step from 0 to 0.35 is animated, so the picture waits until the bar has its final length.
  QTRY_VERIFY_WITH_TIMEOUT(!bar->IsAnimating(), 5000);
  Shot(&window, "progress_bar");
}

TEST(RightClickableLabel, EachButtonReachesOnlyItsOwnHandler) {
  ExampleApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // Starts with both handlers null. They are assigned later, so the label must look them up at the
  // time of each click.
  RightClickableLabel* label = NewRightClickableLabel("", nullptr, nullptr);
  layout->addWidget(label);
  window.show();
  ProcessEvents();
  std::vector<std::string> calls;
  label->OnRightClick = [&](QPointF) { calls.push_back("right"); };
  QTest::mouseClick(label, Qt::LeftButton);   // no primary handler: nothing
  QTest::mouseClick(label, Qt::MiddleButton);
  QTest::mouseClick(label, Qt::RightButton);
  // The left and middle clicks before it left no entry, so a missing handler is passed over and
  // the middle button reaches no other one.
  EXPECT_EQ(calls, (std::vector<std::string>{"right"}));
  label->OnLeftClick = [&](QPointF pos) {
    calls.push_back("left");
    EXPECT_EQ(pos, QPointF(label->mapTo(&window, QPoint(3, 4))));  // window coordinates
  };
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 4));
  EXPECT_EQ(calls, (std::vector<std::string>{"right", "left"}));
  label->Text = "Folder1";
  // Brings the changed Text to the inner label, whose text and colour are then checked.
  label->Refresh();
  EXPECT_EQ(label->TextCanvas()->text(), "Folder1");
  EXPECT_EQ(label->TextCanvas()->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST(ContextMenu, ItemsPrintTheirLines) {
  ExampleApp();
  QWidget window;
  window.show();
  // Returns while the menu is still open, which lets the test trigger its entries itself.
  QMenu* menu = showContextMenuAtPosition(&window, "Folder1", QPointF(10, 20));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Open Folder1");
  EXPECT_EQ(menu->actions()[1]->text(), "Delete");
  testing::internal::CaptureStdout();
  // Triggered in reverse order, so the output shows that each entry prints its own line.
  menu->actions()[1]->trigger();
  menu->actions()[0]->trigger();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Delete clicked: Folder1\nOpen clicked: Folder1\n");
  menu->close();
  ProcessEvents();
}

}  // namespace
}  // namespace quenlark::examples
