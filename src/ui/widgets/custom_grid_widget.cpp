#include "ui/widgets/custom_grid_widget.h"

#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "logger/logger.h"
#include "ui/widgets/float_sized.h"

namespace quenlark::ui::widgets {

namespace {

// What a scroll step may spend making the cells that come into sight, and what a later turn
// spends on those near it: a frame stays well under 50 ms.
constexpr int kSightBudgetMs = 16;
constexpr int kNearBudgetMs = 8;

}  // namespace

Status ColumnConfig::Validate() const {
  if (Breakpoints.empty()) return Fail("at least one breakpoint is required");
  for (size_t i = 0; i + 1 < Breakpoints.size(); ++i) {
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
  config->Breakpoints = {
      {300, 1}, {600, 2}, {900, 3}, {1200, 4}, {std::numeric_limits<float>::max(), 5},
  };
  config->Constraints = GridConstraints{20, 20, 50, 100, 100};
  return config;
}

Result<CustomGridWidget*> NewCustomGridWidget(CustomGridWidgetOptions options, QWidget* parent) {
  logger::Debug("Creating custom grid widget", "itemCount", options.Items.size(), "padding", options.Padding);
  std::shared_ptr<const ColumnConfig> config;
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
  logger::Debug("Custom grid widget created", "itemCount", grid->items_.size());
  return grid;
}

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
  items_ = std::move(*items);
  for (QWidget* item : items_) {
    if (!item) continue;
    if (item->parent() != this) item->setParent(this);
    item->show();
    item->update();
  }
  updateGeometry();
  update();
  logger::Debug("SetItems completed", "itemCount", items_.size());
}

int CustomGridWidget::ColumnsForWidth(float width) const {
  const auto& bps = columnConfig_->Breakpoints;
  if (bps.empty()) return 1;
  for (const auto& bp : bps) {
    if (bp.Width > width) return bp.Columns;
  }
  return bps.back().Columns;
}

float CustomGridWidget::ColumnWidth(float width, int cols) const {
  const float w = (width - static_cast<float>(cols - 1) * padding_) / static_cast<float>(cols);
  return std::max(w, columnConfig_->Constraints.MinColumnWidth);
}

float CustomGridWidget::RowsHeight(size_t count, int cols, float rowHeight) const {
  if (count == 0) return rowHeight;
  const size_t rows = (count + static_cast<size_t>(cols) - 1) / static_cast<size_t>(cols);
  return static_cast<float>(rows) * rowHeight + static_cast<float>(rows - 1) * padding_;
}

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
  if (HasCells()) {
    if (!items_.empty()) rowHeight = CellHeight(colWidth);
  } else if (!items_.empty()) {
    ResizeItem(items_.front(), QSizeF(colWidth, 0));
    rowHeight = std::max(static_cast<float>(ItemMinSize(items_.front()).height()), c.MinButtonHeight);
  }

  laidOutWidth_ = width;
  colWidth_ = colWidth;
  rowHeight_ = rowHeight;
  placements_.clear();
  float x = 0, y = 0;
  int col = 0;
  placements_.reserve(items_.size());
  for (QWidget* item : items_) {
    const QRectF cell(x, y, colWidth, rowHeight);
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

  const float total = RowsHeight(RowCount(), cols_, rowHeight);
  if (total != totalHeight_) {
    totalHeight_ = total;
    updateGeometry();  // a scroll area around the grid learns the new height
  }
  for (QWidget* item : items_) {
    if (item) item->update();
  }
  if (HasCells()) {
    FillCells(kSightBudgetMs, false);
    ScheduleFill();
  }
}

QSizeF CustomGridWidget::MinSize() const {
  if (items_.empty()) return QSizeF(0, 0);
  const auto& c = columnConfig_->Constraints;
  return QSizeF(c.MinWidgetWidth, std::max(totalHeight_, c.MinWidgetHeight));
}

int CustomGridWidget::heightForWidth(int w) const {
  if (items_.empty()) return 0;
  const float width = static_cast<float>(w);
  const int cols = ColumnsForWidth(width);
  const float colWidth = ColumnWidth(width, cols);
  const auto& c = columnConfig_->Constraints;
  const float rowHeight =
      HasCells() ? CellHeight(colWidth) : std::max(ItemHeightForWidth(items_.front(), colWidth), c.MinButtonHeight);
  const float total = RowsHeight(RowCount(), cols, rowHeight);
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
    Layout(QSizeF(e->size()));
  }
  QWidget::resizeEvent(e);
}

std::vector<QWidget*> CustomGridWidget::TakeItems() {
  placements_.clear();
  if (HasCells()) {
    std::vector<QWidget*> made;
    made.reserve(made_.size());
    for (size_t i : made_) made.push_back(items_[i]);
    made_.clear();
    items_.clear();
    source_ = {};
    if (fillTimer_) static_cast<QTimer*>(fillTimer_.data())->stop();
    return made;
  }
  return std::exchange(items_, {});
}

void CustomGridWidget::moveEvent(QMoveEvent* e) {
  // A scroll area scrolls by moving its widget: what comes into sight is made before the
  // frame is painted.
  if (HasCells() && laidOutWidth_ >= 0) {
    FillCells(kSightBudgetMs, false);
    ScheduleFill();
  }
  QWidget::moveEvent(e);
}

bool CustomGridWidget::event(QEvent* e) {
  // The viewport may grow taller without the grid changing its size.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
  if (e->type() == QEvent::ParentChange && parentWidget()) parentWidget()->installEventFilter(this);
  return QWidget::event(e);
}

bool CustomGridWidget::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize && HasCells() && laidOutWidth_ >= 0) ScheduleFill();
  return QWidget::eventFilter(watched, e);
}

void CustomGridWidget::SetCells(size_t count, CellSource source) {
  for (size_t i : made_) delete items_[i];
  made_.clear();
  for (QWidget* old : items_) {
    if (old) old->hide();
  }
  items_.assign(count, nullptr);
  source_ = std::move(source);
  placements_.clear();
  if (laidOutWidth_ >= 0) Layout(QSizeF(laidOutWidth_, height()));
  updateGeometry();
}

void CustomGridWidget::AppendCells(size_t count) {
  if (!HasCells() || count == 0) return;
  items_.resize(items_.size() + count, nullptr);
  if (laidOutWidth_ >= 0) Layout(QSizeF(laidOutWidth_, height()));
  updateGeometry();
}

float CustomGridWidget::CellHeight(float colWidth) const {
  const float h = source_.HeightForWidth ? source_.HeightForWidth(colWidth) : colWidth;
  return std::max(h, columnConfig_->Constraints.MinButtonHeight);
}

QRectF CustomGridWidget::CellRect(size_t i) const {
  const size_t cols = static_cast<size_t>(std::max(cols_, 1));
  const size_t col = i % cols, row = i / cols;
  return QRectF(static_cast<float>(col) * (colWidth_ + padding_), static_cast<float>(row) * (rowHeight_ + padding_),
                colWidth_, rowHeight_);
}

size_t CustomGridWidget::CellsInAScreen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->availableSize() : QSize(1920, 1080);
  const float width = static_cast<float>(std::max(size.width(), 1));
  const int cols = ColumnsForWidth(width);
  const float step = CellHeight(ColumnWidth(width, cols)) + padding_;
  const auto rows = static_cast<size_t>(std::ceil(static_cast<float>(size.height()) / std::max(step, 1.0f)));
  return rows * static_cast<size_t>(cols);
}

QRect CustomGridWidget::SightRect() const {
  const QWidget* p = parentWidget();
  int h = p ? p->height() : 0;
  if (h <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    h = screen ? screen->availableSize().height() : 1080;
  }
  const int top = p ? -y() : 0;
  return QRect(0, top, std::max(width(), 1), h);
}

QWidget* CustomGridWidget::MakeCell(size_t i) {
  QWidget* w = source_.Make(i);
  if (!w) return nullptr;
  if (w->parent() != this) w->setParent(this);
  items_[i] = w;
  made_.push_back(i);
  if (laidOutWidth_ >= 0) {
    const QRectF cell = CellRect(i);
    ResizeItem(w, cell.size());
    PlaceItem(w, cell);
  }
  w->show();
  return w;
}

void CustomGridWidget::DropCell(size_t i) {
  QWidget* w = std::exchange(items_[i], nullptr);
  if (source_.Dropped) source_.Dropped(i);
  delete w;
}

void CustomGridWidget::MakeFirstCells(size_t count) {
  if (!HasCells()) return;
  count = std::min(count, items_.size());
  for (size_t i = 0; i < count; ++i) {
    if (!items_[i]) MakeCell(i);
  }
}

bool CustomGridWidget::FillCells(int budgetMs, bool near) {
  if (!HasCells() || laidOutWidth_ < 0 || cols_ <= 0 || items_.empty() || filling_) return false;
  // Making a cell may run the event loop's posted work; no second fill inside the first.
  filling_ = true;
  QElapsedTimer spent;
  spent.start();
  const QRect sight = SightRect();
  const auto cols = static_cast<size_t>(cols_);
  const auto lastRow = static_cast<int64_t>((items_.size() - 1) / cols);
  const float step = std::max(rowHeight_ + padding_, 1.0f);
  const auto rowAt = [&](int y) { return std::clamp<int64_t>(static_cast<int64_t>(std::floor(y / step)), 0, lastRow); };
  const int screen = std::max(sight.height(), 1);
  const int64_t top = rowAt(sight.top()), bottom = rowAt(sight.bottom());
  bool left = false;
  // False once the budget is spent.
  const auto makeRow = [&](int64_t row) {
    for (size_t i = static_cast<size_t>(row) * cols; i < std::min(items_.size(), static_cast<size_t>(row + 1) * cols);
         ++i) {
      if (items_[i]) continue;
      MakeCell(i);
      if (spent.elapsed() >= budgetMs) return false;
    }
    return true;
  };
  for (int64_t row = top; row <= bottom && !left; ++row) left = !makeRow(row);
  if (!near) {
    filling_ = false;
    return true;
  }
  const int64_t nearTop = rowAt(sight.top() - screen), nearBottom = rowAt(sight.bottom() + screen);
  for (int64_t d = 1; !left && (bottom + d <= nearBottom || top - d >= nearTop); ++d) {
    if (bottom + d <= nearBottom) left = !makeRow(bottom + d);
    if (!left && top - d >= nearTop) left = !makeRow(top - d);
  }
  // Far cells go, unless the user holds them (the focus, a press in progress).
  const int64_t keepTop = rowAt(sight.top() - 2 * screen), keepBottom = rowAt(sight.bottom() + 2 * screen);
  const QWidget* focus = QApplication::focusWidget();
  const QWidget* grabber = QWidget::mouseGrabber();
  for (size_t k = 0; k < made_.size() && !left;) {
    const size_t i = made_[k];
    const auto row = static_cast<int64_t>(i / cols);
    QWidget* w = items_[i];
    const bool held = (focus && (w == focus || w->isAncestorOf(focus))) ||
                      (grabber && (w == grabber || w->isAncestorOf(grabber)));
    if ((row >= keepTop && row <= keepBottom) || held) {
      ++k;
      continue;
    }
    made_[k] = made_.back();
    made_.pop_back();
    DropCell(i);
    left = spent.elapsed() >= budgetMs;
  }
  filling_ = false;
  return left;
}

void CustomGridWidget::ScheduleFill() {
  if (!fillTimer_) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      if (FillCells(kNearBudgetMs, true)) timer->start();
    });
    fillTimer_ = timer;
  }
  auto* timer = static_cast<QTimer*>(fillTimer_.data());
  if (!timer->isActive()) timer->start();
}

void CustomGridWidget::AppendItems(const std::vector<QWidget*>& items) {
  const bool wasEmpty = items_.empty();
  for (QWidget* item : items) {
    if (!item) continue;
    if (item->parent() != this) item->setParent(this);
    items_.push_back(item);
  }
  // Not laid out yet, or the first items set the row height: the whole layout.
  if (laidOutWidth_ < 0 || wasEmpty || placements_.size() + items.size() != items_.size()) {
    if (laidOutWidth_ >= 0) Layout(QSizeF(laidOutWidth_, height()));
    for (QWidget* item : items) {
      if (item) item->show();
    }
    updateGeometry();
    return;
  }
  for (QWidget* item : items) {
    if (!item) continue;
    const size_t i = placements_.size();
    const size_t col = i % static_cast<size_t>(cols_), row = i / static_cast<size_t>(cols_);
    const QRectF cell(static_cast<float>(col) * (colWidth_ + padding_), static_cast<float>(row) * (rowHeight_ + padding_),
                      colWidth_, rowHeight_);
    placements_.push_back(cell);
    ResizeItem(item, cell.size());
    PlaceItem(item, cell);
    item->show();
  }
  const float total = RowsHeight(RowCount(), cols_, rowHeight_);
  if (total != totalHeight_) {
    totalHeight_ = total;
    updateGeometry();
  }
}

void CustomGridWidget::ReserveItems(size_t count) {
  if (count == reserved_) return;
  reserved_ = count;
  if (laidOutWidth_ >= 0 && !items_.empty()) totalHeight_ = RowsHeight(RowCount(), cols_, rowHeight_);
  updateGeometry();
}

}  // namespace quenlark::ui::widgets
