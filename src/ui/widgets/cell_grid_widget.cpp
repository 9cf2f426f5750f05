#include "ui/widgets/cell_grid_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "logger/logger.h"
#include "ui/widgets/float_sized.h"

namespace quenlark::ui::widgets {

namespace {

// What a later turn spends making the widgets of the rows near sight: a frame stays well
// under 50 ms. Those in sight are never put off.
constexpr int kNearBudgetMs = 8;
// How often a drag of the thumb is looked at again, to fill near sight once it stops.
constexpr int kDragPauseMs = 50;

QScrollArea* AreaOf(const QWidget* grid) {
  const QWidget* viewport = grid->parentWidget();
  auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
  return area && area->widget() == grid ? area : nullptr;
}

QScrollBar* ScrollBarOf(const QWidget* grid) {
  QScrollArea* area = AreaOf(grid);
  return area ? area->verticalScrollBar() : nullptr;
}

bool TakesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled(); }

}  // namespace

CellGridWidget::CellGridWidget(float padding, std::shared_ptr<const ColumnConfig> config, QWidget* parent)
    : QWidget(parent), padding_(padding), config_(config ? std::move(config) : DefaultColumnConfig()) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Never shown: where the cells' widgets join Qt's focus chain.
  tabAnchor_ = new QWidget(this);
  tabAnchor_->setFocusPolicy(Qt::TabFocus);
  tabAnchor_->hide();
}

CellGridWidget::~CellGridWidget() {
  // The widgets go with the grid, as its children.
  if (source_.Dropped) {
    for (size_t i : made_) source_.Dropped(i);
  }
}

void CellGridWidget::SetCells(size_t count, CellSource source) {
  for (size_t i : made_) {
    if (source_.Dropped) source_.Dropped(i);
    delete cells_[i];
  }
  for (QWidget* w : spare_) delete w;
  made_.clear();
  spare_.clear();
  cells_.assign(count, nullptr);
  source_ = std::move(source);
  if (laidOutWidth_ >= 0) Layout(laidOutWidth_);
  updateGeometry();
}

void CellGridWidget::AppendCells(size_t count) {
  if (!source_.Make || count == 0) return;
  cells_.resize(cells_.size() + count, nullptr);
  if (laidOutWidth_ >= 0) Layout(laidOutWidth_);
  updateGeometry();
}

std::vector<QWidget*> CellGridWidget::TakeWidgets() {
  std::vector<QWidget*> out = std::exchange(spare_, {});
  for (size_t i : made_) {
    if (source_.Dropped) source_.Dropped(i);
    out.push_back(cells_[i]);
  }
  made_.clear();
  cells_.clear();
  source_ = {};
  if (fillTimer_) static_cast<QTimer*>(fillTimer_.data())->stop();
  return out;
}

float CellGridWidget::CellHeight(float colWidth) const {
  const float h = source_.HeightForWidth ? source_.HeightForWidth(colWidth) : colWidth;
  return std::max(h, config_->Constraints.MinButtonHeight);
}

QRectF CellGridWidget::CellRect(size_t i) const {
  const size_t cols = static_cast<size_t>(std::max(cols_, 1));
  const size_t col = i % cols, row = i / cols;
  return QRectF(static_cast<float>(col) * (colWidth_ + padding_), static_cast<float>(row) * Step(), colWidth_,
                rowHeight_);
}

size_t CellGridWidget::FirstInSight() const {
  if (cols_ <= 0 || cells_.empty()) return 0;
  const auto row = static_cast<size_t>(std::max(0.0f, std::floor(static_cast<float>(SightRect().top()) /
                                                                 std::max(Step(), 1.0f))));
  return std::min(row * static_cast<size_t>(cols_), cells_.size() - 1);
}

void CellGridWidget::Place(QWidget* w, size_t i) {
  const QRectF cell = CellRect(i);
  ResizeItem(w, cell.size());
  PlaceItem(w, cell);
}

void CellGridWidget::Layout(float width) {
  const bool widthChanged = laidOutWidth_ >= 0 && width != laidOutWidth_;
  // The first sound in sight stays in sight, whatever the rows become.
  if (widthChanged && !cells_.empty() && anchor_ < 0) anchor_ = static_cast<std::ptrdiff_t>(FirstInSight());
  anchorLaidOut_ = anchor_ >= 0;
  const int cols = ColumnsFor(*config_, width);
  if (cols != cols_) {
    logger::Debug("Grid columns changed", "oldCols", cols_, "newCols", cols, "width", width);
    cols_ = cols;
  }
  laidOutWidth_ = width;
  colWidth_ = ColumnWidthFor(*config_, width, cols_, padding_);
  rowHeight_ = cells_.empty() ? config_->Constraints.DefaultButtonHeight : CellHeight(colWidth_);
  for (size_t i : made_) Place(cells_[i], i);
  const float total = RowsHeightFor(cells_.size(), cols_, rowHeight_, padding_);
  if (total != totalHeight_) {
    totalHeight_ = total;
    updateGeometry();  // a scroll area around the grid learns the new height
  }
  if (anchor_ >= 0) {
    KeepAnchor(false);
    // Whatever the scroll area did with its range by the end of this turn.
    QTimer::singleShot(0, this, [this] { KeepAnchor(true); });
  }
  Fill(false, 0);
  ScheduleFill();
}

void CellGridWidget::KeepAnchor(bool last) {
  // Not before the rows of the new width are laid out: the bar's range may change first.
  if (anchor_ < 0 || !anchorLaidOut_) return;
  QScrollBar* bar = ScrollBarOf(this);
  if (!bar) {
    anchor_ = -1;
    return;
  }
  if (bar != watchedBar_) {
    watchedBar_ = bar;
    // The scroll area sets the bar's range for the grid's new height after laying it out.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { KeepAnchor(false); });
  }
  // Rounded down, the row above would be the first in sight.
  const int y = static_cast<int>(std::ceil(CellRect(static_cast<size_t>(anchor_)).top()));
  const QWidget* viewport = parentWidget();
  const int rangeNow = static_cast<int>(std::ceil(totalHeight_)) - (viewport ? viewport->height() : 0);
  if (!last && bar->maximum() < y && bar->maximum() < rangeNow) return;
  anchor_ = -1;
  bar->setValue(y);
}

int CellGridWidget::heightForWidth(int w) const {
  if (cells_.empty()) return 0;
  const float width = static_cast<float>(w);
  const int cols = ColumnsFor(*config_, width);
  const float total = RowsHeightFor(cells_.size(), cols, CellHeight(ColumnWidthFor(*config_, width, cols, padding_)),
                                    padding_);
  return static_cast<int>(std::ceil(std::max(total, config_->Constraints.MinWidgetHeight)));
}

QSize CellGridWidget::sizeHint() const {
  if (cells_.empty()) return QSize(0, 0);
  const auto& c = config_->Constraints;
  return QSize(static_cast<int>(std::ceil(c.MinWidgetWidth)),
               static_cast<int>(std::ceil(std::max(totalHeight_, c.MinWidgetHeight))));
}

QSize CellGridWidget::minimumSizeHint() const {
  // Only the width binds: the height follows the width (heightForWidth).
  return QSize(cells_.empty() ? 0 : static_cast<int>(std::ceil(config_->Constraints.MinWidgetWidth)), 0);
}

void CellGridWidget::resizeEvent(QResizeEvent* e) {
  // A grid that only grew taller (as its scroll area follows the rows) keeps its places.
  if (static_cast<float>(e->size().width()) != laidOutWidth_) {
    Layout(static_cast<float>(e->size().width()));
  }
  QWidget::resizeEvent(e);
}

void CellGridWidget::moveEvent(QMoveEvent* e) {
  // A scroll area scrolls by moving its widget: what comes into sight has its widgets before
  // the frame is painted.
  if (laidOutWidth_ >= 0) {
    Fill(false, 0);
    ScheduleFill();
  }
  QWidget::moveEvent(e);
}

bool CellGridWidget::event(QEvent* e) {
  // The viewport may grow taller without the grid changing its size.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
  if (e->type() == QEvent::ParentChange && parentWidget()) parentWidget()->installEventFilter(this);
  return QWidget::event(e);
}

bool CellGridWidget::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn && !movingFocus_ && !cells_.empty()) {
    // Tab brought the focus from outside the grid: to the first cell in sight (Shift+Tab: the
    // last), wherever Qt's chain put it.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
      const bool next = reason == Qt::TabFocusReason;
      const size_t to = EdgeInSight(next);
      const std::vector<QWidget*> stops = cells_[to] ? TabStops(cells_[to]) : std::vector<QWidget*>{};
      if ((stops.empty() || (next ? stops.front() : stops.back()) != watched) && FocusCell(to, next, reason)) {
        return true;
      }
    }
    return QWidget::eventFilter(watched, e);
  }
  if (watched == parentWidget() && e->type() == QEvent::Resize && laidOutWidth_ >= 0) {
    // The viewport changes width before the scroll area sets its bar's range for the grid's
    // new height, which may move the grid: the first cell in sight is the one seen now.
    const auto* resize = static_cast<QResizeEvent*>(e);
    if (resize->size().width() != resize->oldSize().width() && !cells_.empty() && anchor_ < 0) {
      anchor_ = static_cast<std::ptrdiff_t>(FirstInSight());
      anchorLaidOut_ = false;
      // By the next turn the rows are laid out and the range set, or the width came to nothing.
      QTimer::singleShot(0, this, [this] {
        KeepAnchor(true);
        anchor_ = -1;
      });
    }
    ScheduleFill();
  }
  return QWidget::eventFilter(watched, e);
}

size_t CellGridWidget::CellsInAScreen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->availableSize() : QSize(1920, 1080);
  const float width = static_cast<float>(std::max(size.width(), 1));
  const int cols = ColumnsFor(*config_, width);
  const float step = CellHeight(ColumnWidthFor(*config_, width, cols, padding_)) + padding_;
  const auto rows = static_cast<size_t>(std::ceil(static_cast<float>(size.height()) / std::max(step, 1.0f)));
  return rows * static_cast<size_t>(cols);
}

QRect CellGridWidget::SightRect() const {
  const QWidget* p = parentWidget();
  int h = p ? p->height() : 0;
  if (h <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    h = screen ? screen->availableSize().height() : 1080;
  }
  const int top = p ? -y() : 0;
  return QRect(0, top, std::max(width(), 1), h);
}

void CellGridWidget::Give(size_t i) {
  QWidget* w = nullptr;
  if (!spare_.empty() && source_.Bind) {
    // Rounded edges make cells a pixel wider or taller here and there; a spare of the cell's
    // own size is moved only, where another would lay out and draw all its layers again.
    const QSize size = PlacedRect(CellRect(i)).size();
    const auto same = std::find_if(spare_.rbegin(), spare_.rend(), [&](const QWidget* s) { return s->size() == size; });
    if (same != spare_.rend()) std::iter_swap(same, spare_.rbegin());
    w = spare_.back();
    spare_.pop_back();
    source_.Bind(w, i);
  } else {
    w = source_.Make(i);
    if (!w) return;
    if (w->parent() != this) w->setParent(this);
    // Qt puts a widget made now at the end of the window's focus chain: its stops go to the
    // grid's place in it, so that Tab from the widgets around the grid comes into it. There
    // it lands on whichever stop comes first, which the filter sends on to the cells in sight.
    QWidget* after = tabAnchor_;
    for (QWidget* stop : TabStops(w)) {
      QWidget::setTabOrder(after, stop);
      stop->installEventFilter(this);
      after = stop;
    }
  }
  cells_[i] = w;
  made_.push_back(i);
  if (laidOutWidth_ >= 0) Place(w, i);
  if (w->isHidden()) w->show();
}

void CellGridWidget::Release(size_t k) {
  const size_t i = made_[k];
  made_[k] = made_.back();
  made_.pop_back();
  QWidget* w = std::exchange(cells_[i], nullptr);
  if (source_.Dropped) source_.Dropped(i);
  if (source_.Bind) {
    spare_.push_back(w);
  } else {
    delete w;
  }
}

void CellGridWidget::MakeFirstCells(size_t count) {
  if (!source_.Make) return;
  count = std::min(count, cells_.size());
  for (size_t i = 0; i < count; ++i) {
    if (!cells_[i]) Give(i);
  }
}

bool CellGridWidget::Fill(bool near, int budgetMs) {
  if (!source_.Make || laidOutWidth_ < 0 || cols_ <= 0 || cells_.empty() || filling_) return false;
  // Making a widget may run the event loop's posted work; no second fill inside the first.
  filling_ = true;
  QElapsedTimer spent;
  spent.start();
  const QRect sight = SightRect();
  const auto cols = static_cast<size_t>(cols_);
  const auto lastRow = static_cast<int64_t>((cells_.size() - 1) / cols);
  const float step = std::max(Step(), 1.0f);
  const auto rowAt = [&](int y) { return std::clamp<int64_t>(static_cast<int64_t>(std::floor(y / step)), 0, lastRow); };
  const int screen = std::max(sight.height(), 1);
  const int64_t top = rowAt(sight.top()), bottom = rowAt(sight.bottom());
  const int64_t nearTop = rowAt(sight.top() - screen), nearBottom = rowAt(sight.bottom() + screen);

  // Cells beyond a screen of sight give their widgets up, unless the user holds them (the
  // focus, a press in progress).
  const QWidget* focus = QApplication::focusWidget();
  const QWidget* grabber = QWidget::mouseGrabber();
  for (size_t k = 0; k < made_.size();) {
    const auto row = static_cast<int64_t>(made_[k] / cols);
    QWidget* w = cells_[made_[k]];
    const bool held = (focus && (w == focus || w->isAncestorOf(focus))) ||
                      (grabber && (w == grabber || w->isAncestorOf(grabber))) || (source_.Held && source_.Held(w));
    if ((row >= nearTop && row <= nearBottom) || held) {
      ++k;
    } else {
      Release(k);
    }
  }
  const auto fillRow = [&](int64_t row) {
    for (size_t i = static_cast<size_t>(row) * cols; i < std::min(cells_.size(), static_cast<size_t>(row + 1) * cols);
         ++i) {
      if (!cells_[i]) Give(i);
    }
  };
  for (int64_t row = top; row <= bottom; ++row) fillRow(row);
  bool left = false;
  if (near) {
    for (int64_t d = 1; !left && (bottom + d <= nearBottom || top - d >= nearTop); ++d) {
      if (bottom + d <= nearBottom) fillRow(bottom + d);
      if (top - d >= nearTop) fillRow(top - d);
      left = spent.elapsed() >= budgetMs;
    }
  }
  // A fill of the rows near sight takes the spares first, so they wait for it where no frame
  // shows them; while none comes (the thumb held down) or once it is done, they are hidden.
  const QScrollBar* bar = ScrollBarOf(this);
  const bool whole = near && !left;
  HideSpares(whole || (!near && bar && bar->isSliderDown()));
  if (whole) {
    // After the window shrank, or at the grid's end, widgets are left over: a screen of them
    // serves the next rows to come near.
    const auto keep = static_cast<size_t>(bottom - top + 1) * cols;
    if (spare_.size() > keep) {
      // The oldest: the newest are reused first.
      const auto drop = static_cast<std::ptrdiff_t>(spare_.size() - keep);
      for (auto it = spare_.begin(); it != spare_.begin() + drop; ++it) delete *it;
      spare_.erase(spare_.begin(), spare_.begin() + drop);
    }
  }
  filling_ = false;
  return left;
}

void CellGridWidget::HideSpares(bool all) {
  const QRect sight = SightRect();
  for (QWidget* w : spare_) {
    if (!w->isHidden() && (all || w->geometry().intersects(sight))) w->hide();
  }
}

std::ptrdiff_t CellGridWidget::CellHolding(const QWidget* w) const {
  while (w && w->parentWidget() != this) w = w->parentWidget();
  if (!w) return -1;
  for (size_t i : made_) {
    if (cells_[i] == w) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::vector<QWidget*> CellGridWidget::TabStops(QWidget* cell) {
  const auto stop = [cell](const QWidget* w) { return TakesTab(w) && (w == cell || w->isVisibleTo(cell)); };
  std::vector<QWidget*> stops;
  if (stop(cell)) stops.push_back(cell);
  for (QWidget* w = cell->nextInFocusChain(); w && w != cell; w = w->nextInFocusChain()) {
    if (cell->isAncestorOf(w) && stop(w)) stops.push_back(w);
  }
  return stops;
}

size_t CellGridWidget::EdgeInSight(bool first) const {
  if (cols_ <= 0 || cells_.empty()) return 0;
  const QRect sight = SightRect();
  const float step = std::max(Step(), 1.0f), half = rowHeight_ / 2;
  const auto lastRow = static_cast<int64_t>((cells_.size() - 1) / static_cast<size_t>(cols_));
  const auto clamp = [&](float row) { return std::clamp<int64_t>(static_cast<int64_t>(row), 0, lastRow); };
  // The rows at least half in sight; in a view lower than that, the row at its top.
  int64_t top = clamp(std::ceil((static_cast<float>(sight.top()) - half) / step));
  int64_t bottom = clamp(std::floor((static_cast<float>(sight.bottom()) - half) / step));
  if (top > bottom) top = bottom = clamp(std::floor(static_cast<float>(sight.top()) / step));
  const auto cols = static_cast<size_t>(cols_);
  return first ? static_cast<size_t>(top) * cols : std::min(static_cast<size_t>(bottom + 1) * cols, cells_.size()) - 1;
}

bool CellGridWidget::FocusCell(size_t i, bool first, Qt::FocusReason reason) {
  if (i >= cells_.size() || !source_.Make) return false;
  if (!cells_[i]) {
    // Beyond the rows near sight (the focus was held far from it): its widget now, and no
    // fill meanwhile, which could take it again.
    const bool filling = std::exchange(filling_, true);
    Give(i);
    filling_ = filling;
  }
  if (!cells_[i]) return false;
  const std::vector<QWidget*> stops = TabStops(cells_[i]);
  if (stops.empty()) return false;
  movingFocus_ = true;
  (first ? stops.front() : stops.back())->setFocus(reason);
  movingFocus_ = false;
  if (QScrollArea* area = AreaOf(this)) {
    area->ensureWidgetVisible(cells_[i], 0, static_cast<int>(std::ceil(padding_)));
  }
  return true;
}

bool CellGridWidget::LeaveGrid(bool next) {
  // Where the grid itself stands in the chain: its widgets were added to it as they were made.
  for (QWidget* w = next ? nextInFocusChain() : previousInFocusChain(); w && w != this;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (isAncestorOf(w) || !TakesTab(w) || !w->isVisible() || w->focusProxy()) continue;
    w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

bool CellGridWidget::focusNextPrevChild(bool next) {
  // Qt's focus chain holds reused widgets in the order they were made, not by the cells they
  // show now: Tab goes by the cells.
  QWidget* focus = QApplication::focusWidget();
  const std::ptrdiff_t k = CellHolding(focus);
  if (k < 0) return QWidget::focusNextPrevChild(next);
  const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  const std::vector<QWidget*> stops = TabStops(cells_[static_cast<size_t>(k)]);
  const auto at = std::find(stops.begin(), stops.end(), focus);
  if (at != stops.end() && (next ? at + 1 != stops.end() : at != stops.begin())) {
    movingFocus_ = true;
    (next ? *(at + 1) : *(at - 1))->setFocus(reason);
    movingFocus_ = false;
    return true;
  }
  const auto i = static_cast<size_t>(k);
  if ((next ? i + 1 < cells_.size() : i > 0) && FocusCell(next ? i + 1 : i - 1, next, reason)) return true;
  return LeaveGrid(next) || QWidget::focusNextPrevChild(next);
}

void CellGridWidget::ScheduleFill() {
  if (!fillTimer_) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      // While the thumb is dragged the rows near sight go by faster than they could be given
      // widgets: only those in sight get theirs, until the drag stops.
      const QScrollBar* bar = ScrollBarOf(this);
      if (bar && bar->isSliderDown()) {
        timer->start(kDragPauseMs);
        return;
      }
      if (Fill(true, kNearBudgetMs)) timer->start(0);
    });
    fillTimer_ = timer;
  }
  auto* timer = static_cast<QTimer*>(fillTimer_.data());
  if (!timer->isActive()) timer->start(0);
}

}  // namespace quenlark::ui::widgets
