#pragma once

#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"

namespace quenlark::ui::widgets {

// Widths strictly below Width get Columns columns.
struct BreakpointConfig {
  float Width = 0;
  int Columns = 0;
};

struct GridConstraints {
  float MinColumnWidth = 0;       // lower bound of a column's width
  float MinButtonHeight = 0;      // lower bound of the row height
  float MinWidgetWidth = 0;       // the grid's minimum width
  float MinWidgetHeight = 0;      // lower bound of the grid's minimum height
  float DefaultButtonHeight = 0;  // row height without items
};

struct ColumnConfig {
  std::vector<BreakpointConfig> Breakpoints;  // ascending by Width
  GridConstraints Constraints;

  // The first of: no breakpoints, widths not ascending, a column count below 1, a negative
  // constraint.
  Status Validate() const;
};

// 1 column below 300, 2 below 600, 3 below 900, 4 below 1200, 5 from 1200 on; constraints
// 20, 20, 50, 100, 100.
std::shared_ptr<ColumnConfig> DefaultColumnConfig();

// The column count for a width: that of the first breakpoint wider than it, else the last's.
int ColumnsFor(const ColumnConfig& config, float width);
// A column's width: the width less the gaps between cols columns, shared, at least MinColumnWidth.
float ColumnWidthFor(const ColumnConfig& config, float width, int cols, float padding);
// The height of the rows of count cells (one row's height for none).
float RowsHeightFor(size_t count, int cols, float rowHeight, float padding);

struct CustomGridWidgetOptions {
  std::vector<QWidget*> Items;                 // in display order; the grid becomes their parent
  float Padding = 0;                           // the gap between columns and between rows
  std::shared_ptr<const ColumnConfig> Config;  // kept by reference; none: the default
};

// Lays its items out in equal columns whose count follows its width. Every cell has one
// width and one height, the height taken from the first item (sound buttons keep their
// proportion, so they set the row height). Meant for a vertical-only scroll area: its
// height-for-width is the height of its rows.
class CustomGridWidget : public QWidget {
 public:
  // nullopt is stored as an empty list.
  void SetItems(std::optional<std::vector<QWidget*>> items);
  // Adds items after the last, each placed and shown at once in the cells that follow: a
  // grid filled a few items at a time lays out only what is new.
  void AppendItems(const std::vector<QWidget*>& items);
  const std::vector<QWidget*>& Items() const { return items_; }
  // Lays the items out for a width (the height is not used).
  void Layout(QSizeF size);
  // (0, 0) without items; else MinWidgetWidth by the larger of the rows' height and
  // MinWidgetHeight.
  QSizeF MinSize() const;

  int Columns() const { return cols_; }
  float TotalHeight() const { return totalHeight_; }
  float Padding() const { return padding_; }
  const ColumnConfig& Config() const { return *columnConfig_; }
  // The column count for a width.
  int ColumnsForWidth(float width) const;
  // Each item's exact place after the last layout, in item order.
  const std::vector<QRectF>& Placements() const { return placements_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent);
  CustomGridWidget(std::vector<QWidget*> items, float padding, std::shared_ptr<const ColumnConfig> config,
                   QWidget* parent);
  float ColumnWidth(float width, int cols) const { return ColumnWidthFor(*columnConfig_, width, cols, padding_); }
  float RowsHeight(size_t count, int cols, float rowHeight) const {
    return RowsHeightFor(count, cols, rowHeight, padding_);
  }

  std::vector<QWidget*> items_;
  int cols_ = 0;
  float padding_ = 0;
  float totalHeight_ = 0;
  std::shared_ptr<const ColumnConfig> columnConfig_;
  std::vector<QRectF> placements_;
  float laidOutWidth_ = -1;  // of the last layout
  float colWidth_ = 0, rowHeight_ = 0;
};

// A grid, or "invalid ColumnConfig: <reason>" for an explicit configuration that fails
// Validate. No layout happens until the grid gets a size.
Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent = nullptr);

}  // namespace quenlark::ui::widgets
