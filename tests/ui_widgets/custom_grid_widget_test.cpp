/*
 * Checks how a grid turns a width into a column count, places its items, reports its heights and
 * refuses bad breakpoint settings. The layout tests build items, wrap them with the Grid helper,
 * call Layout with a size and then read the columns, cells and heights it left behind. Validation
 * is tried on a ColumnConfig directly and once through the function that creates the widget. The
 * last test puts the grid in a scroll area and lets Qt lay it out.
 */
#include "ui/widgets/custom_grid_widget.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "ui/toolkit/scroll.h"
#include "ui/widgets/sound_panel_widget.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;

namespace {

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override { w::testing::App(); }

  static std::vector<QWidget*> Panels(int n) {
    std::vector<QWidget*> items;
    for (int i = 0; i < n; ++i) {
      w::SoundPanelWidgetOptions o;
      o.SoundName = "Sound " + std::to_string(i + 1);
      items.push_back(w::NewSoundPanelWidget(o));
    }
    return items;
  }

  // A null config leaves the breakpoints to the grid's defaults. EXPECT_TRUE records a failed
  // creation but does not stop the test, so value_or turns it into an empty pointer instead of
  // reading a missing value.
  static std::unique_ptr<w::CustomGridWidget> Grid(std::vector<QWidget*> items, float padding = 10,
                                                   std::shared_ptr<const w::ColumnConfig> config = nullptr) {
    auto grid = w::NewCustomGridWidget({std::move(items), padding, std::move(config)});
    EXPECT_TRUE(grid.has_value());
    return std::unique_ptr<w::CustomGridWidget>(grid.value_or(nullptr));
  }
};

TEST_F(GridTest, ColumnCountsAtTheBreakpoints) {
  auto grid = Grid(Panels(1));
  // A breakpoint belongs to the wider side: 299 gives one column and 300 gives two. Width 0 still
  // gets one column, and beyond 1200 the count stays at five.
  const std::pair<float, int> cases[] = {{299, 1}, {300, 2},  {599, 2},  {600, 3},  {899, 3},
                                         {900, 4}, {1199, 4}, {1200, 5}, {5000, 5}, {0, 1}};
  for (const auto& [width, cols] : cases) {
    EXPECT_EQ(grid->ColumnsForWidth(width), cols) << width;
    grid->Layout(QSizeF(width, 100));
    EXPECT_EQ(grid->Columns(), cols) << width;
  }
}

TEST_F(GridTest, EightHundredWidePlacesThreeColumnsOfSoundButtons) {
  auto items = Panels(7);
  auto grid = Grid(items);
  grid->Layout(QSizeF(800, 600));
  EXPECT_EQ(grid->Columns(), 3);
  const auto& cells = grid->Placements();
  ASSERT_EQ(cells.size(), 7u);
  // Two gaps of 10 leave 780 of the 800, so a column is 260 wide and the columns start at 0, 270
  // and 540. Rows are 162.5 high and start 162.5 + 10 = 172.5 apart, which puts the seventh item
  // alone at 345.
  const float xs[] = {0, 270, 540, 0, 270, 540, 0};
  const float ys[] = {0, 0, 0, 172.5, 172.5, 172.5, 345};
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_FLOAT_EQ(cells[i].x(), xs[i]) << i;
    EXPECT_FLOAT_EQ(cells[i].y(), ys[i]) << i;
    EXPECT_FLOAT_EQ(cells[i].width(), 260) << i;
    EXPECT_FLOAT_EQ(cells[i].height(), 162.5) << i;
    auto* panel = static_cast<w::SoundPanelWidget*>(items[i]);
    EXPECT_EQ(panel->CurrentSize(), QSizeF(260, 162.5));
    // Placed on whole pixels within one pixel of the exact figures.
    EXPECT_NEAR(panel->x(), xs[i], 1);
    EXPECT_NEAR(panel->y(), ys[i], 1);
    EXPECT_NEAR(panel->height(), 162.5, 1);
  }
  // Three rows and two gaps: 3 * 162.5 + 2 * 10 = 507.5. The minimum height follows the rows,
  // while the minimum width stays at 50 so the grid can still be narrowed.
  EXPECT_FLOAT_EQ(grid->TotalHeight(), 507.5);
  EXPECT_EQ(grid->MinSize(), QSizeF(50, 507.5));
}

TEST_F(GridTest, TotalHeightOfTwoRows) {
  auto grid = Grid(Panels(6));
  // The height of 10 does not squeeze the rows: 2 * 162.5 + 10 = 335. heightForWidth has to agree,
  // since Qt asks it for the height at a given width.
  grid->Layout(QSizeF(800, 10));
  EXPECT_FLOAT_EQ(grid->TotalHeight(), 335);
  EXPECT_EQ(grid->heightForWidth(800), 335);
}

TEST_F(GridTest, ColumnWidthHasALowerBound) {
  auto items = Panels(1);
  auto grid = Grid(items);
  grid->Layout(QSizeF(10, 10));
  EXPECT_EQ(grid->Columns(), 1);
  // One column in a width of 10 would be 10 wide; the lower bound makes it 20, wider than the grid
  // itself.
  EXPECT_FLOAT_EQ(grid->Placements()[0].width(), 20);
}

TEST_F(GridTest, MinimumSize) {
  auto empty = Grid({});
  EXPECT_EQ(empty->MinSize(), QSizeF(0, 0));
  empty->Layout(QSizeF(400, 400));
  EXPECT_FLOAT_EQ(empty->TotalHeight(), 100);  // the default row height
  EXPECT_EQ(empty->MinSize(), QSizeF(0, 0));

  auto unlaid = Grid(Panels(2));
  // Before any Layout there are no row heights to go by, so the floors of 50 and 100 apply. A grid
  // without items is exempt from them, as shown above.
  EXPECT_EQ(unlaid->MinSize(), QSizeF(50, 100));

  // One row of items 40 high: the minimum height still binds.
  std::vector<QWidget*> short_items;
  for (int i = 0; i < 3; ++i) {
    auto* item = new QWidget();
    item->setMinimumHeight(40);
    short_items.push_back(item);
  }
  auto low = Grid(short_items);
  low->Layout(QSizeF(800, 10));
  // The row takes the items' own 40 and not the default row height of 100, which was used above
  // for the grid without items.
  EXPECT_FLOAT_EQ(low->TotalHeight(), 40);
  EXPECT_EQ(low->MinSize(), QSizeF(50, 100));
}

TEST_F(GridTest, ValidationMessages) {
  // Gives an empty string for a valid configuration, so one comparison covers both outcomes.
  auto with = [](std::vector<w::BreakpointConfig> bps, w::GridConstraints c = {}) {
    w::ColumnConfig config{std::move(bps), c};
    auto st = config.Validate();
    return st ? std::string() : st.error().message();
  };
  EXPECT_EQ(with({}), "at least one breakpoint is required");
  EXPECT_EQ(with({{600, 2}, {300, 1}}),
            "breakpoints must be in ascending order by Width, found breakpoint at index 0 with Width 600.000000 >= "
            "breakpoint at index 1 with Width 300.000000");
  // Equal widths are refused as well: the order has to be strictly ascending.
  EXPECT_EQ(with({{300, 1}, {300, 2}}),
            "breakpoints must be in ascending order by Width, found breakpoint at index 0 with Width 300.000000 >= "
            "breakpoint at index 1 with Width 300.000000");
  EXPECT_EQ(with({{100, 1}, {200, 2}, {300, 0}}), "breakpoint at index 2 has Columns value 0, must be >= 1");
  EXPECT_EQ(with({{100, -3}}), "breakpoint at index 0 has Columns value -3, must be >= 1");
  // The constraints are filled by position: column width, button height, widget width, widget
  // height, default button height. Reordering the fields of GridConstraints would shift these
  // cases.
  EXPECT_EQ(with({{100, 1}}, {0, -1, 0, 0, 0}), "MinButtonHeight constraint must be >= 0, got -1.000000");
  // Two values are negative here, and the column width is the one reported, so it is checked ahead
  // of the button height.
  EXPECT_EQ(with({{100, 1}}, {-2.5f, -1, 0, 0, 0}), "MinColumnWidth constraint must be >= 0, got -2.500000");
  EXPECT_EQ(with({{100, 1}}, {0, 0, -1, 0, 0}), "MinWidgetWidth constraint must be >= 0, got -1.000000");
  EXPECT_EQ(with({{100, 1}}, {0, 0, 0, -1, 0}), "MinWidgetHeight constraint must be >= 0, got -1.000000");
  EXPECT_EQ(with({{100, 1}}, {0, 0, 0, 0, -1}), "DefaultButtonHeight constraint must be >= 0, got -1.000000");
  EXPECT_EQ(with({{100, 1}}), "");
  EXPECT_TRUE(w::DefaultColumnConfig()->Validate().has_value());

  auto bad = std::make_shared<w::ColumnConfig>(w::ColumnConfig{{{600, 2}, {300, 1}}, {}});
  auto grid = w::NewCustomGridWidget({{}, 10, bad});
  ASSERT_FALSE(grid.has_value());
  // Creation puts its own prefix before the validation message and keeps the inner error as the
  // cause. rfind with position 0 tests the start of the text only.
  EXPECT_EQ(grid.error().message().rfind("invalid ColumnConfig: breakpoints must be in ascending order", 0), 0u);
  ASSERT_NE(grid.error().cause(), nullptr);
}

TEST_F(GridTest, CustomConfigIsKeptByReferenceAndItsLastBreakpointCoversWiderWidths) {
  auto config = std::make_shared<w::ColumnConfig>(w::ColumnConfig{{{500, 1}, {1000, 3}}, {10, 10, 10, 10, 10}});
  auto grid = Grid(Panels(1), 10, config);
  // Compares addresses: the grid refers to the caller's object and not to a copy of it.
  EXPECT_EQ(&grid->Config(), config.get());
  for (float width : {1000.0f, 1500.0f, 100000.0f}) EXPECT_EQ(grid->ColumnsForWidth(width), 3) << width;
  // 999 is past the breakpoint at 500, so the next one, at 1000, answers with three columns; 499
  // is still below the first and gets one.
  EXPECT_EQ(grid->ColumnsForWidth(999), 3);
  EXPECT_EQ(grid->ColumnsForWidth(499), 1);
}

TEST_F(GridTest, SetItemsReplacesTheList) {
  auto grid = Grid(Panels(2));
  // nullopt empties the list; it does not mean that the old items are kept.
  grid->SetItems(std::nullopt);
  EXPECT_TRUE(grid->Items().empty());
  auto items = Panels(3);
  grid->SetItems(items);
  EXPECT_EQ(grid->Items(), items);
  grid->Layout(QSizeF(800, 0));
  EXPECT_EQ(grid->Placements().size(), 3u);
}

TEST_F(GridTest, GrowsDownwardsInAVerticalScrollArea) {
  // The scroll area takes the grid over as its content, so the unique_ptr has to let go first or
  // the grid would be deleted twice.
  auto* grid = Grid(Panels(7)).release();
  std::unique_ptr<QScrollArea> scroll(tk::NewVScroll(grid));
  scroll->resize(800, 300);
  scroll->show();
  w::testing::Drain();
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Three rows cannot fit in 300: the grid is as tall as its rows and scrolls.
  EXPECT_GE(grid->height(), 300);
  // TotalHeight can be fractional while a widget's height is whole pixels, hence the tolerance of
  // one.
  EXPECT_NEAR(grid->height(), grid->TotalHeight(), 1);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_LE(grid->width(), 800);
}

}  // namespace
