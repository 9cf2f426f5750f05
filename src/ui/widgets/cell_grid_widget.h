#pragma once

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "ui/widgets/custom_grid_widget.h"

namespace quenlark::ui::widgets {

// Where a CellGridWidget's widgets come from. A cell has a widget only while it is in sight or
// near it, as in Qt's item views; a widget whose cell goes out of reach is kept and shows the
// next cell that comes near (Bind), so scrolling makes no widget once a few screens exist.
struct CellSource {
  // A new widget for cell i; the grid places and shows it.
  std::function<QWidget*(size_t)> Make;
  // A widget that showed another cell shows cell i from now on.
  std::function<void(QWidget*, size_t)> Bind;
  // Cell i's widget is no longer its own: it shows another cell next, or it is deleted.
  std::function<void(size_t)> Dropped;
  // A cell's height at a column width, as its widget would take it.
  std::function<float(float)> HeightForWidth;
  // Whether the user holds the widget (a press on it not yet released): it keeps its cell.
  std::function<bool(const QWidget*)> Held;
};

// Thousands of equal cells in the columns of a ColumnConfig (as CustomGridWidget lays out its
// items), inside a vertical scroll area: it is as tall as all the rows, and only the rows in
// sight and a screen above and below have widgets. Those in sight get theirs before the frame
// is painted, however far the view jumped; the rows near it in the next turns of the event
// loop. The cell holding the keyboard focus or the mouse keeps its widget. A change of width
// keeps the first cell in sight in sight. Tab goes from cell to cell in their order, and
// into the grid at the first cell in sight (Shift+Tab: the last).
class CellGridWidget : public QWidget {
 public:
  CellGridWidget(float padding, std::shared_ptr<const ColumnConfig> config, QWidget* parent = nullptr);
  ~CellGridWidget() override;

  // Replaces the cells with count made by source; the widgets of the cells before are deleted.
  void SetCells(size_t count, CellSource source);
  // Adds count cells after the last, made by the same source.
  void AppendCells(size_t count);
  // Makes the widgets of the first count cells now, before the grid is shown.
  void MakeFirstCells(size_t count);
  // Hands every widget over to the caller, who deletes them in its own time (they stay
  // children of the grid meanwhile); the grid has no cells afterwards.
  std::vector<QWidget*> TakeWidgets();

  size_t CellCount() const { return cells_.size(); }
  // Cell i's widget, or null while it has none.
  QWidget* Cell(size_t i) const { return i < cells_.size() ? cells_[i] : nullptr; }
  // Cells with a widget now, and every widget the grid holds (those kept for reuse too).
  size_t MadeCells() const { return made_.size(); }
  size_t Widgets() const { return made_.size() + spare_.size(); }
  // How many cells fill a screen of the primary screen's size; for a grid not shown yet.
  size_t CellsInAScreen() const;
  // The grid's part in sight: of the scroll area's viewport, or a screen from the top.
  QRect SightRect() const;
  // Cell i's place after the last layout.
  QRectF CellRect(size_t i) const;
  // The first cell of the top row in sight.
  size_t FirstInSight() const;

  int Columns() const { return cols_; }
  float Padding() const { return padding_; }
  float RowHeight() const { return rowHeight_; }
  float TotalHeight() const { return totalHeight_; }
  const ColumnConfig& Config() const { return *config_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void Layout(float width);
  float CellHeight(float colWidth) const;
  float Step() const { return rowHeight_ + padding_; }
  void Place(QWidget* w, size_t i);
  // Cell i gets a widget: one kept for reuse, else a new one.
  void Give(size_t i);
  // Cell i's widget goes to the spares.
  void Release(size_t k);
  // Gives the rows in sight their widgets (all of them), and with near those within a screen,
  // within budgetMs; takes them from the cells out of reach first. True when work is left.
  bool Fill(bool near, int budgetMs);
  void ScheduleFill();
  // Spares wait hidden, out of the focus chain; all: not only those a frame would show.
  void HideSpares(bool all);
  // The cell whose widget is w or holds it, or -1.
  std::ptrdiff_t CellHolding(const QWidget* w) const;
  // Where Tab stops in a cell's widget: the widget, then its parts, in focus-chain order.
  static std::vector<QWidget*> TabStops(QWidget* cell);
  // Cell i's first (or last) Tab stop gets the focus, scrolled into sight; false when it has none.
  bool FocusCell(size_t i, bool first, Qt::FocusReason reason);
  // The focus goes to the widget after (or before) the grid, outside it.
  bool LeaveGrid(bool next);
  // The first cell of the top row at least half in sight, or the last of the bottom one.
  size_t EdgeInSight(bool first) const;
  // After a change of width, the scroll area's bar puts the first cell in sight before it at
  // the top, once its range allows it (last: now, as far as it does).
  void KeepAnchor(bool last);

  float padding_ = 0;
  std::shared_ptr<const ColumnConfig> config_;
  CellSource source_;
  std::vector<QWidget*> cells_;  // per cell: its widget or null
  std::vector<size_t> made_;     // the cells with widgets, in no order
  std::vector<QWidget*> spare_;  // widgets of no cell, to be reused
  int cols_ = 0;
  float laidOutWidth_ = -1;
  float colWidth_ = 0, rowHeight_ = 0, totalHeight_ = 0;
  // After a change of width: the first cell in sight before it, until the bar has been set.
  std::ptrdiff_t anchor_ = -1;
  bool anchorLaidOut_ = false;  // the rows are laid out for the width it was taken for
  QPointer<QObject> watchedBar_;
  QPointer<QObject> fillTimer_;
  bool filling_ = false;
  bool movingFocus_ = false;  // the grid itself moves the focus
  QWidget* tabAnchor_ = nullptr;
};

}  // namespace quenlark::ui::widgets
