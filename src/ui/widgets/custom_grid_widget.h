#pragma once

#include <QPointer>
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

// Cells whose widgets exist only while they are in sight or near it, as item views do: a
// grid of thousands of cells holds a few screens of widgets.
struct CellSource {
  // Cell i's widget, made as the cell comes near sight; the grid places and shows it.
  std::function<QWidget*(size_t)> Make;
  // Cell i's widget goes (the grid deletes it right after): the cell is far out of sight.
  std::function<void(size_t)> Dropped;
  // A cell's height at a column width, as its widget would take it.
  std::function<float(float)> HeightForWidth;
};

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
  // Room for count items in all: the grid is as tall as that many would make it (at least),
  // so that one filled a few items at a time has its final height, and its scroll area its
  // scroll bar and width, from the first items on.
  void ReserveItems(size_t count);
  // Hands the items over to the caller, who deletes them in its own time; they stay children
  // of the grid meanwhile, which no longer lays them out.
  std::vector<QWidget*> TakeItems();
  // With cells (SetCells): one entry per cell, null for a cell without a widget now.
  const std::vector<QWidget*>& Items() const { return items_; }

  // Replaces the items with count cells made by source on demand: those in sight at once
  // (within a budget, the rest in the next turns), those within a screen of it in later
  // turns of the event loop; those more than two screens away are deleted, a few per turn.
  // The cell that holds the keyboard focus is kept.
  void SetCells(size_t count, CellSource source);
  // Adds count cells after the last, made by the same source; those in sight are made at once.
  void AppendCells(size_t count);
  bool HasCells() const { return static_cast<bool>(source_.Make); }
  // Widgets that exist now.
  size_t MadeCells() const { return made_.size(); }
  // Makes the widgets of the first count cells now, before the grid has a size.
  void MakeFirstCells(size_t count);
  // How many cells fill a screen of the primary screen's size; for a grid not shown yet.
  size_t CellsInAScreen() const;
  // The grid's part in sight: of the scroll area's viewport, or a screen from the top.
  QRect SightRect() const;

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
  void moveEvent(QMoveEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent);
  CustomGridWidget(std::vector<QWidget*> items, float padding, std::shared_ptr<const ColumnConfig> config,
                   QWidget* parent);
  float ColumnWidth(float width, int cols) const;
  float RowsHeight(size_t count, int cols, float rowHeight) const;

  // The rows of the items or of the room reserved, whichever is more.
  size_t RowCount() const { return std::max(items_.size(), reserved_); }
  float CellHeight(float colWidth) const;
  QRectF CellRect(size_t i) const;
  QWidget* MakeCell(size_t i);
  void DropCell(size_t i);
  // Makes what is in sight (and, with near, within a screen of it) and drops what is far,
  // within budgetMs; true when work is left for another turn.
  bool FillCells(int budgetMs, bool near);
  void ScheduleFill();

  std::vector<QWidget*> items_;
  size_t reserved_ = 0;
  int cols_ = 0;
  float padding_ = 0;
  float totalHeight_ = 0;
  std::shared_ptr<const ColumnConfig> columnConfig_;
  std::vector<QRectF> placements_;
  float laidOutWidth_ = -1;  // of the last layout
  float colWidth_ = 0, rowHeight_ = 0;
  CellSource source_;
  std::vector<size_t> made_;  // the cells with widgets, in no order
  QPointer<QObject> fillTimer_;
  bool filling_ = false;
};

// A grid, or "invalid ColumnConfig: <reason>" for an explicit configuration that fails
// Validate. No layout happens until the grid gets a size.
Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent = nullptr);

}  // namespace quenlark::ui::widgets
