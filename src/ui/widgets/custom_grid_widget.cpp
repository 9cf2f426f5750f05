/*
 * Arranges widgets in equal cells, with the column count picked from width breakpoints.
 * ColumnsFor, ColumnWidthFor and RowsHeightFor hold the arithmetic, shared by Layout, which places
 * the items, and heightForWidth, which only predicts a height. A width change leads from
 * resizeEvent to Layout, which keeps its width, column count and cell size so that AppendItems can
 * later place new items without touching the old ones. Grids are made through NewCustomGridWidget,
 * which validates an explicit configuration first.
 */
#include "ui/widgets/custom_grid_widget.h"

#include <fmt/format.h>

#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "logger/logger.h"
#include "ui/widgets/float_sized.h"

namespace quenlark::ui::widgets {

Status ColumnConfig::Validate() const {
  if (Breakpoints.empty()) return Fail("at least one breakpoint is required");
  for (size_t i = 0; i + 1 < Breakpoints.size(); ++i) {
    // Written as a negated less-than so that equal widths and NaN fail too. ColumnsFor relies on
    // this order.
    if (!(Breakpoints[i].Width < Breakpoints[i + 1].Width)) {
      return Fail(fmt::format(
          "breakpoints must be in ascending order by Width, found breakpoint at index {} with Width {:f} >= "
          "breakpoint at index {} with Width {:f}",
          i, Breakpoints[i].Width, i + 1, Breakpoints[i + 1].Width));
    }
  }
  for (size_t i = 0; i < Breakpoints.size(); ++i) {
    if (Breakpoints[i].Columns <= 0) {
      return Fail(fmt::format("breakpoint at index {} has Columns value {}, must be >= 1", i, Breakpoints[i].Columns));
    }
  }
  const std::pair<const char*, float> constraints[] = {
      {"MinColumnWidth", Constraints.MinColumnWidth},           {"MinButtonHeight", Constraints.MinButtonHeight},
      {"MinWidgetWidth", Constraints.MinWidgetWidth},           {"MinWidgetHeight", Constraints.MinWidgetHeight},
      {"DefaultButtonHeight", Constraints.DefaultButtonHeight},
  };
  for (const auto& [name, value] : constraints) {
    if (value < 0) return Fail(fmt::format("{} constraint must be >= 0, got {:f}", name, value));
  }
  return {};
}

std::shared_ptr<ColumnConfig> DefaultColumnConfig() {
  auto config = std::make_shared<ColumnConfig>();
  // The last width exceeds any real one, so each finite width below it finds its breakpoint. The
  // comparison is strict: a width of exactly 300 already gets 2 columns.
  config->Breakpoints = {
      {300, 1}, {600, 2}, {900, 3}, {1200, 4}, {std::numeric_limits<float>::max(), 5},
  };
  config->Constraints = GridConstraints{20, 20, 50, 100, 100};
  return config;
}

Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent) {
  logger::Debug("Creating custom grid widget", "itemCount", options.Items.size(), "padding", options.Padding);
  std::shared_ptr<const ColumnConfig> config;
  // Checked before the widget exists, so on failure no item has changed its parent. Past this
  // point config is set, which is why the grid can dereference it without a test.
  if (options.Config) {
    if (auto valid = options.Config->Validate(); !valid) {
      logger::Error("Invalid ColumnConfig provided", "error", valid.error());
      return FailWrap("invalid ColumnConfig", valid.error());
    }
    logger::Debug("CustomGridWidget created with custom config");
    config = std::move(options.Config);
  } else {
    config = DefaultColumnConfig();
    logger::Debug("CustomGridWidget created with default config");
  }
  auto* grid = new CustomGridWidget(std::move(options.Items), options.Padding, std::move(config), parent);
  // options.Items has been moved from by now, so the count comes from the grid.
  logger::Debug("Custom grid widget created", "itemCount", grid->items_.size());
  return grid;
}

// Takes over the items as children but gives them no cells. Null entries stay in the list and
// later take up an empty cell.
CustomGridWidget::CustomGridWidget(std::vector<QWidget*> items, float padding,
                                   std::shared_ptr<const ColumnConfig> config, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), padding_(padding), columnConfig_(std::move(config)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (QWidget* item : items_) {
    if (item) item->setParent(this);
  }
}

// Replaces the list and shows the new items; assigning cells is left to Layout.
void CustomGridWidget::SetItems(std::optional<std::vector<QWidget*>> items) {
  logger::Debug("SetItems called", "itemCount", items ? items->size() : size_t{0});
  if (!items) {
    logger::Debug("SetItems: nil items converted to empty slice");
    items.emplace();
  }
  // Items dropped from the grid stay with their owner; they are only hidden.
  for (QWidget* old : items_) {
    if (old && std::find(items->begin(), items->end(), old) == items->end()) old->hide();
  }
  // The old list must be walked before this move replaces it.
  items_ = std::move(*items);
  for (QWidget* item : items_) {
    if (!item) continue;
    // Changing a widget's parent hides it, so show() has to come afterwards.
    if (item->parent() != this) item->setParent(this);
    item->show();
    item->update();
  }
  updateGeometry();
  update();
  logger::Debug("SetItems completed", "itemCount", items_.size());
}

// With the default configuration a width of 650 skips 300 and 600 and stops at 900, giving 3
// columns. An empty list gives 1, which keeps the divisions by cols valid.
int ColumnsFor(const ColumnConfig& config, float width) {
  const auto& bps = config.Breakpoints;
  if (bps.empty()) return 1;
  for (const auto& bp : bps) {
    if (bp.Width > width) return bp.Columns;
  }
  return bps.back().Columns;
}

// cols must be at least 1. A width of 650 with 3 columns and padding 10 gives (650 - 20) / 3 =
// 210. Where the lower bound takes over, the columns together are wider than the width.
float ColumnWidthFor(const ColumnConfig& config, float width, int cols, float padding) {
  const float w = (width - static_cast<float>(cols - 1) * padding) / static_cast<float>(cols);
  return std::max(w, config.Constraints.MinColumnWidth);
}

float RowsHeightFor(size_t count, int cols, float rowHeight, float padding) {
  // Without this return rows would be 0 and rows - 1 would wrap round to a huge unsigned number.
  if (count == 0) return rowHeight;
  // Division rounded up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, and with rows of 100 and
  // padding 10 a height of 320.
  const size_t rows = (count + static_cast<size_t>(cols) - 1) / static_cast<size_t>(cols);
  return static_cast<float>(rows) * rowHeight + static_cast<float>(rows - 1) * padding;
}

int CustomGridWidget::ColumnsForWidth(float width) const { return ColumnsFor(*columnConfig_, width); }

// Works in two passes: the first item fixes the row height, then every item gets a cell of that
// size, left to right and top to bottom.
void CustomGridWidget::Layout(QSizeF size) {
  const float width = static_cast<float>(size.width());
  const int cols = ColumnsForWidth(width);
  if (cols != cols_) {
    logger::Debug("Grid columns changed", "oldCols", cols_, "newCols", cols, "width", width);
    cols_ = cols;
  }
  const float colWidth = ColumnWidth(width, cols_);
  const auto& c = columnConfig_->Constraints;
  float rowHeight = c.DefaultButtonHeight;
  if (!items_.empty()) {
    // The column width is applied before the minimum height is read, since that height may depend
    // on the width.
    ResizeItem(items_.front(), QSizeF(colWidth, 0));
    rowHeight = std::max(static_cast<float>(ItemMinSize(items_.front()).height()), c.MinButtonHeight);
  }

  // Kept for resizeEvent, which compares the width, and for AppendItems, which continues with the
  // same cells.
  laidOutWidth_ = width;
  colWidth_ = colWidth;
  rowHeight_ = rowHeight;
  placements_.clear();
  float x = 0, y = 0;
  int col = 0;
  placements_.reserve(items_.size());
  for (QWidget* item : items_) {
    const QRectF cell(x, y, colWidth, rowHeight);
    // Null items get a cell as well, so placements_ and items_ share their indices.
    placements_.push_back(cell);
    if (item) {
      ResizeItem(item, cell.size());
      PlaceItem(item, cell);
    }
    if (++col < cols_) {
      x += colWidth + padding_;
    } else {
      col = 0;
      x = 0;
      y += rowHeight + padding_;
    }
  }

  const float total = RowsHeight(items_.size(), cols_, rowHeight);
  // Exact comparison is enough, as equal inputs give the same float. Parents are asked to lay out
  // again only when the height really moved.
  if (total != totalHeight_) {
    totalHeight_ = total;
    updateGeometry();  // a scroll area around the grid learns the new height
  }
  for (QWidget* item : items_) {
    if (item) item->update();
  }
}

QSizeF CustomGridWidget::MinSize() const {
  if (items_.empty()) return QSizeF(0, 0);
  const auto& c = columnConfig_->Constraints;
  // totalHeight_ comes from the last layout and is 0 before the first, when MinWidgetHeight
  // decides.
  return QSizeF(c.MinWidgetWidth, std::max(totalHeight_, c.MinWidgetHeight));
}

// Answers for any width without moving or resizing an item here. It must follow the same steps as
// Layout, or the space reserved would not match the rows; rounding up keeps the last row from
// being cut.
int CustomGridWidget::heightForWidth(int w) const {
  if (items_.empty()) return 0;
  const float width = static_cast<float>(w);
  const int cols = ColumnsForWidth(width);
  const float colWidth = ColumnWidth(width, cols);
  const auto& c = columnConfig_->Constraints;
  const float rowHeight = std::max(ItemHeightForWidth(items_.front(), colWidth), c.MinButtonHeight);
  const float total = RowsHeight(items_.size(), cols, rowHeight);
  return static_cast<int>(std::ceil(std::max(total, c.MinWidgetHeight)));
}

QSize CustomGridWidget::sizeHint() const {
  const QSizeF m = MinSize();
  return QSize(static_cast<int>(std::ceil(m.width())), static_cast<int>(std::ceil(m.height())));
}

QSize CustomGridWidget::minimumSizeHint() const {
  // Only the width binds: the height follows the width (heightForWidth).
  return QSize(static_cast<int>(std::ceil(MinSize().width())), 0);
}

void CustomGridWidget::resizeEvent(QResizeEvent* e) {
  // The height is not used: a grid that only grew taller (as its scroll area follows the
  // rows) keeps its placements.
  if (static_cast<float>(e->size().width()) != laidOutWidth_ || placements_.size() != items_.size()) {
    // The count test catches a list that grew or shrank since the last layout, which an unchanged
    // width alone would miss.
    Layout(QSizeF(e->size()));
  }
  QWidget::resizeEvent(e);
}

void CustomGridWidget::AppendItems(const std::vector<QWidget*>& items) {
  // Has to be read before the loop below adds to items_.
  const bool wasEmpty = items_.empty();
  for (QWidget* item : items) {
    if (!item) continue;
    if (item->parent() != this) item->setParent(this);
    items_.push_back(item);
  }
  // Not laid out yet, or the first items set the row height: the whole layout.
  if (laidOutWidth_ < 0 || wasEmpty || placements_.size() + items.size() != items_.size()) {
    // The count test above lets the short path run only if every earlier item has a cell and no
    // null was skipped. Without a known width the items are just shown, and the first resize
    // places them.
    if (laidOutWidth_ >= 0) Layout(QSizeF(laidOutWidth_, height()));
    for (QWidget* item : items) {
      if (item) item->show();
    }
    updateGeometry();
    return;
  }
  for (QWidget* item : items) {
    if (!item) continue;
    // The number of cells so far is the index of the next one. With 3 columns, index 7 is column 1
    // of row 2; cells of 210 by 100 with padding 10 put it at (220, 220).
    const size_t i = placements_.size();
    const size_t col = i % static_cast<size_t>(cols_), row = i / static_cast<size_t>(cols_);
    const QRectF cell(static_cast<float>(col) * (colWidth_ + padding_), static_cast<float>(row) * (rowHeight_ + padding_),
                      colWidth_, rowHeight_);
    placements_.push_back(cell);
    ResizeItem(item, cell.size());
    PlaceItem(item, cell);
    item->show();
  }
  const float total = RowsHeight(items_.size(), cols_, rowHeight_);
  // Items that only fill up the last row leave the height as it was: going from 7 to 9 in 3
  // columns stays at 3 rows.
  if (total != totalHeight_) {
    totalHeight_ = total;
    updateGeometry();
  }
}

}  // namespace quenlark::ui::widgets
