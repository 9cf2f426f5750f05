#include "ui/widgets/cell_grid_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "support/qt_events.h"
#include "ui/toolkit/scroll.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
namespace ts = quenlark::test_support;

namespace {

// A grid of labels "cell <i>" in a scroll area, with what the grid asked of its source.
class CellGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w::testing::App();
    grid = new w::CellGridWidget(10, nullptr);
    area.reset(tk::NewVScroll(grid));
    area->resize(1000, 600);
  }
  // The grid tells its source of its widgets as it goes.
  void TearDown() override { area.reset(); }
  void Fill(size_t count, std::chrono::milliseconds makeCost = {}) {
    grid->SetCells(count, w::CellSource{
                              .Make =
                                  [this, makeCost](size_t i) -> QWidget* {
                                    // A widget as costly to make as a sound button on a slow machine.
                                    std::this_thread::sleep_for(makeCost);
                                    ++made;
                                    auto* label = new QLabel();
                                    // Reachable by Tab, as a sound button is.
                                    label->setFocusPolicy(Qt::TabFocus);
                                    Hold(label, i);
                                    return label;
                                  },
                              .Bind = [this](QWidget* widget, size_t i) { Hold(widget, i); },
                              .Dropped =
                                  [this](size_t i) {
                                    ASSERT_TRUE(holders.count(i)) << "cell " << i << " dropped twice";
                                    holders.erase(i);
                                  },
                              .HeightForWidth = [](float width) { return 0.625f * width; },
                          });
  }
  // Which cell's text the widget shows.
  static QString Text(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label ? label->text() : QString("(not a cell: %1)").arg(widget ? widget->metaObject()->className() : "none");
  }
  // The grid's widgets that are no cell's own.
  std::vector<QWidget*> Spares() const {
    std::vector<QWidget*> out;
    for (QLabel* label : grid->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      bool own = false;
      for (size_t i = 0; i < grid->CellCount() && !own; ++i) own = grid->Cell(i) == label;
      if (!own) out.push_back(label);
    }
    return out;
  }
  void Hold(QWidget* widget, size_t i) {
    ASSERT_FALSE(holders.count(i)) << "cell " << i << " given a second widget";
    for (const auto& [cell, held] : holders) ASSERT_NE(held, widget) << "cell " << cell << "'s widget given to " << i;
    holders[i] = widget;
    static_cast<QLabel*>(widget)->setText(QString("cell %1").arg(i));
  }
  // Every cell in sight has its own widget, placed on it and shown.
  ::testing::AssertionResult SightIsFull() {
    const QRect sight = grid->SightRect();
    for (size_t i = 0; i < grid->CellCount(); ++i) {
      const QRect cell = grid->CellRect(i).toAlignedRect();
      if (!cell.intersects(sight)) continue;
      QWidget* widget = grid->Cell(i);
      if (!widget) return ::testing::AssertionFailure() << "cell " << i << " in sight has no widget";
      if (!widget->isVisibleTo(grid) || !widget->geometry().intersects(cell) ||
          static_cast<QLabel*>(widget)->text() != QString("cell %1").arg(i)) {
        return ::testing::AssertionFailure() << "cell " << i << " shows " << static_cast<QLabel*>(widget)->text().toStdString();
      }
    }
    return ::testing::AssertionSuccess();
  }
  w::CellGridWidget* grid = nullptr;
  std::unique_ptr<QScrollArea> area;
  std::map<size_t, QWidget*> holders;  // as the source was told
  int made = 0;
};

// However far the view jumps (a drag of the thumb), every cell in sight has its widget when
// the scroll bar's value is set, before any turn of the event loop could paint; the widgets
// of cells gone out of reach are reused, so jumping makes none once a few screens exist.
TEST_F(CellGridTest, EveryCellInSightHasItsWidgetRightAfterAJump) {
  Fill(5000, std::chrono::milliseconds(3));
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Columns() > 0 && SightIsFull(); }));
  QScrollBar* bar = area->verticalScrollBar();
  const int max = bar->maximum();
  for (const int value : {max / 2, max, 0, max / 3, max - 1, max / 7}) {
    SCOPED_TRACE(value);
    bar->setValue(value);
    EXPECT_TRUE(SightIsFull());
    // Once the view rests, the rows around it fill too, from the widgets kept.
    ts::ProcessUntil([] { return false; }, 100);
    EXPECT_TRUE(SightIsFull());
  }
  const int madeAfterFirstScreens = made;
  for (int k = 0; k < 20; ++k) {
    bar->setValue((k % 2) ? max : k * max / 40);
    ASSERT_TRUE(SightIsFull()) << k;
  }
  ts::ProcessUntil([] { return false; }, 100);
  EXPECT_EQ(made, madeAfterFirstScreens) << "jumps made widgets instead of reusing them";
  // A few screens of widgets, whatever the grid's size.
  EXPECT_LT(grid->Widgets(), 5000u / 20);
  EXPECT_EQ(holders.size(), grid->MadeCells());
}

// Every widget that leaves its cell is reported, whatever takes it away: a far jump, new cells,
// the widgets handed over for deletion, the grid's end.
TEST_F(CellGridTest, EveryWidgetLeavingItsCellIsDropped) {
  Fill(800);
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->MadeCells() > 0 && SightIsFull(); }));
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  ts::ProcessUntil([] { return false; }, 50);
  EXPECT_EQ(holders.size(), grid->MadeCells());
  Fill(300);  // the cells before went with their widgets (a cell held twice fails in Hold)
  EXPECT_EQ(holders.size(), grid->MadeCells());
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->MadeCells() > 0; }));
  for (QWidget* widget : grid->TakeWidgets()) delete widget;
  EXPECT_TRUE(holders.empty());
  Fill(300);
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->MadeCells() > 0; }));
  area.reset();
  EXPECT_TRUE(holders.empty());
}

// A change of width, and with it of the column count, keeps the first cell in sight in sight.
TEST_F(CellGridTest, AChangeOfWidthKeepsTheFirstCellInSight) {
  Fill(10000);
  area->resize(1200, 700);
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Columns() == 4; }));
  const size_t anchor = 6096;
  area->verticalScrollBar()->setValue(static_cast<int>(std::ceil(grid->CellRect(anchor).top())));
  ts::ProcessUntil([] { return false; }, 30);
  ASSERT_EQ(grid->FirstInSight(), anchor);
  for (const int width : {640, 1270, 300, 1000}) {
    SCOPED_TRACE(width);
    area->resize(width, 700);
    ts::ProcessUntil([] { return false; }, 50);
    const QRect sight = grid->SightRect();
    EXPECT_TRUE(grid->CellRect(anchor).toAlignedRect().intersects(sight))
        << "cell " << anchor << " at " << grid->CellRect(anchor).top() << ", sight from " << sight.top()
        << " (first " << grid->FirstInSight() << ", " << grid->Columns() << " columns)";
    EXPECT_TRUE(SightIsFull());
  }
}

// Tab goes from each cell in sight to the next one and Shift+Tab to the one before, however
// the view jumped before and whichever widgets the cells were given; from the widgets around the
// grid it comes to the first cell in sight (Shift+Tab: the last), and from the grid's first and
// last cells it leaves the grid.
TEST_F(CellGridTest, TabGoesByTheCellsInSightAfterJumps) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton("before");
  column->addWidget(before);
  QScrollArea* scroll = area.release();
  column->addWidget(scroll);
  auto* after = new QPushButton("after");
  column->addWidget(after);
  window.resize(1000, 700);
  Fill(5000);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Columns() > 0 && SightIsFull(); }));
  QScrollBar* bar = scroll->verticalScrollBar();
  const auto focus = [] { return QApplication::focusWidget(); };
  const auto tab = [&](bool next) {
    QTest::keyClick(focus(), next ? Qt::Key_Tab : Qt::Key_Backtab);
    ts::ProcessUntil([] { return false; }, 5);
  };
  const auto inSight = [&](size_t i) {
    return grid->CellRect(i).toAlignedRect().intersects(grid->SightRect());
  };
  // The first cell of the first row at least half in sight, or the last of the last.
  const auto edge = [&](bool first) {
    const QRect sight = grid->SightRect();
    size_t found = 0;
    for (size_t i = 0; i < grid->CellCount(); ++i) {
      const double middle = grid->CellRect(i).center().y();
      if (middle < sight.top() || middle > sight.bottom()) continue;
      found = i;
      if (first) break;
    }
    return found;
  };
  const int max = bar->maximum();
  int wrong = 0, checked = 0;
  for (const int value : {max / 2, max / 5, max, 0, max / 3, max - 1, max / 7}) {
    SCOPED_TRACE(value);
    bar->setValue(value);
    ts::ProcessUntil([] { return false; }, 60);
    std::vector<size_t> cells;
    for (size_t i = 0; i < grid->CellCount(); ++i) {
      if (inSight(i) && grid->Cell(i)) cells.push_back(i);
    }
    ASSERT_FALSE(cells.empty());
    for (size_t i : cells) {
      const int at = bar->value();
      for (const bool next : {true, false}) {
        if (next ? i + 1 >= grid->CellCount() : i == 0) continue;
        bar->setValue(at);
        grid->Cell(i)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(focus(), grid->Cell(i));
        tab(next);
        const QString want = QString("cell %1").arg(next ? i + 1 : i - 1);
        ++checked;
        if (Text(focus()) != want) {
          ++wrong;
          ADD_FAILURE() << (next ? "Tab" : "Shift+Tab") << " from cell " << i << " went to "
                        << Text(focus()).toStdString();
        }
        EXPECT_TRUE(inSight(next ? i + 1 : i - 1)) << "the cell the focus went to is out of sight";
      }
    }
    // Into the grid from around it.
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);  // to the scroll area itself
    tab(true);
    EXPECT_EQ(Text(focus()), QString("cell %1").arg(edge(true))) << "Tab into the grid";
    after->setFocus(Qt::OtherFocusReason);
    const size_t last = edge(false);
    tab(false);
    EXPECT_EQ(Text(focus()), QString("cell %1").arg(last)) << "Shift+Tab into the grid";
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
  // Out of the grid at its first and last cells.
  bar->setValue(0);
  grid->Cell(0)->setFocus(Qt::OtherFocusReason);
  tab(false);
  EXPECT_FALSE(grid->isAncestorOf(focus())) << Text(focus()).toStdString();
  bar->setValue(bar->maximum());
  ts::ProcessUntil([&] { return grid->Cell(grid->CellCount() - 1) != nullptr; });
  grid->Cell(grid->CellCount() - 1)->setFocus(Qt::OtherFocusReason);
  tab(true);
  EXPECT_EQ(focus(), after);
}

// While the thumb is held down no fill of the rows near sight runs, and the widgets the cells
// gave up are hidden (out of sight and out of the focus chain), not left showing the cells
// they showed before, under or beside the widgets that show them now.
TEST_F(CellGridTest, WidgetsOfNoCellWaitHiddenWhileTheThumbIsDragged) {
  Fill(5000);
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Columns() > 0 && SightIsFull(); }));
  QScrollBar* bar = area->verticalScrollBar();
  const int max = bar->maximum();
  bar->setSliderDown(true);
  for (const int value : {max / 2, 0, max, max / 3, 0, max / 2, 1, max - 1}) {
    SCOPED_TRACE(value);
    bar->setValue(value);
    ts::ProcessUntil([] { return false; }, 20);
    EXPECT_TRUE(SightIsFull());
    for (QWidget* spare : Spares()) {
      EXPECT_TRUE(spare->isHidden()) << Text(spare).toStdString() << " left showing at " << spare->y()
                                     << ", sight from " << grid->SightRect().top();
    }
  }
  bar->setSliderDown(false);
}

// A widget the user holds keeps its cell however far the view moves (Held, as a press in
// progress is), and gives it up once let go.
TEST_F(CellGridTest, AHeldWidgetKeepsItsCell) {
  QWidget* held = nullptr;
  grid->SetCells(5000, w::CellSource{
                           .Make = [](size_t i) -> QWidget* { return new QLabel(QString("cell %1").arg(i)); },
                           .Bind = [](QWidget* widget, size_t i) {
                             static_cast<QLabel*>(widget)->setText(QString("cell %1").arg(i));
                           },
                           .Dropped = [](size_t) {},
                           .HeightForWidth = [](float width) { return 0.625f * width; },
                           .Held = [&held](const QWidget* widget) { return widget == held; },
                       });
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Cell(1) != nullptr; }));
  held = grid->Cell(1);
  QScrollBar* bar = area->verticalScrollBar();
  for (const int value : {bar->maximum(), bar->maximum() / 2, bar->maximum() / 4}) {
    bar->setValue(value);
    ts::ProcessUntil([] { return false; }, 30);
    EXPECT_EQ(grid->Cell(1), held);
    EXPECT_EQ(Text(held), "cell 1");
  }
  held = nullptr;
  bar->setValue(bar->maximum());
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Cell(1) == nullptr; }));
}

// After the view shrank, the widgets that the fewer rows near sight no longer need are not all
// kept: a screen of spares is.
TEST_F(CellGridTest, AViewMadeSmallerKeepsFewerWidgets) {
  Fill(5000);
  area->resize(1000, 1600);
  area->show();
  ASSERT_TRUE(ts::ProcessUntil([&] { return grid->Columns() > 0 && SightIsFull(); }));
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
  ts::ProcessUntil([] { return false; }, 100);
  const size_t tall = grid->Widgets();
  area->resize(1000, 300);
  ts::ProcessUntil([] { return false; }, 100);
  EXPECT_TRUE(SightIsFull());
  size_t inSight = 0;
  for (size_t i = 0; i < grid->CellCount(); ++i) inSight += grid->CellRect(i).toAlignedRect().intersects(grid->SightRect());
  EXPECT_LE(grid->Widgets(), grid->MadeCells() + inSight + grid->Columns()) << "of " << tall << " before";
  EXPECT_LT(grid->Widgets(), tall / 2);
}

}  // namespace
