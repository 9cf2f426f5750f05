/*
 * Lays out widgets in a grid of fixed-ratio cells, and shows it with forty buttons in a scroll
 * area whose column count follows the window's width. Layout does the geometry for both
 * setGeometry, which applies it to the items, and heightForWidth, which tells Qt how tall the grid
 * gets at a given width. Cols is read afresh on each pass, so a change takes effect once the
 * layout is invalidated.
 */
#include "examples/aspect_grid_layout.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/grid_columns.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/scroll.h"

namespace quenlark::examples {

AspectGridLayout::AspectGridLayout(int cols, float aspect, float padding, QWidget* parent)
    : QLayout(parent), Cols(cols), Aspect(aspect), Padding(padding) {
  setContentsMargins(0, 0, 0, 0);
}

AspectGridLayout::~AspectGridLayout() {
  // The layout owns its items but not the widgets inside them, which belong to their parent
  // widget.
  for (QLayoutItem* item : items_) delete item;
}

// In 32-bit floats throughout, as the fields are: 100 / 1.6f gives exactly 62.5.
std::vector<QRectF> AspectGridLayout::Layout(int count, QSizeF size) const {
  const int c = cols();
  // The gaps come off first and the rest is shared out: 316 wide with 3 columns and padding 8
  // leaves 300, so cells are 100 wide and, at 1.6, 62.5 high.
  const float cellW = (static_cast<float>(size.width()) - static_cast<float>(c - 1) * Padding) / static_cast<float>(c);
  const float cellH = cellW / Aspect;
  std::vector<QRectF> out;
  out.reserve(static_cast<std::size_t>(std::max(count, 0)));
  float x = 0;
  float y = 0;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(x, y, cellW, cellH);
    x += cellW + Padding;
    if ((i + 1) % c == 0) {
      x = 0;
      y += cellH + Padding;
    }
  }
  return out;
}

QSizeF AspectGridLayout::MinSize(int count) const {
  const int c = cols();
  // Rounds up so that a part-filled last row counts: 40 objects in 3 columns need 14 rows, which
  // at ratio 1.6 and padding 8 gives 316 by 979.
  const int rows = (count + c - 1) / c;
  const float width = static_cast<float>(c) * 100.0f + static_cast<float>(c - 1) * Padding;
  const float height = (100.0f / Aspect) * static_cast<float>(rows) + static_cast<float>(rows - 1) * Padding;
  return {width, height};
}

void AspectGridLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* AspectGridLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AspectGridLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  // Hands ownership to the caller; the destructor no longer sees the item.
  items_.erase(items_.begin() + index);
  return item;
}

void AspectGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  placements_ = Layout(count(), rect.size());
  for (int i = 0; i < count(); ++i) {
    // Placements are relative to the layout's corner and stay unrounded, so rounding errors do not
    // add up along a row; the offset and the rounding come in only here.
    const QRectF& r = placements_[static_cast<std::size_t>(i)];
    items_[static_cast<std::size_t>(i)]->setGeometry(
        QRect(QPoint(rect.x() + static_cast<int>(std::lround(r.x())), rect.y() + static_cast<int>(std::lround(r.y()))),
              QSize(static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())))));
  }
}

QSize AspectGridLayout::sizeHint() const { return minimumSize(); }

QSize AspectGridLayout::minimumSize() const {
  // MinSize has no rows for a count of zero and would return a negative height whenever Padding is
  // positive.
  const QSizeF s = count() > 0 ? MinSize(count()) : QSizeF(0, 0);
  return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

int AspectGridLayout::heightForWidth(int width) const {
  if (count() == 0) return 0;
  const auto cells = Layout(count(), QSizeF(width, 0));
  // The last cell is in the lowest row, so its bottom edge is the full height. back() needs the
  // empty case handled above.
  return static_cast<int>(std::ceil(cells.back().bottom()));
}

void AspectGridWrapExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8("Grid 16:10 con scroll funcional"));

  auto* container = new QWidget;
  auto* grid = new AspectGridLayout(3, 1.6f, 8, container);
  for (int i = 1; i <= 40; ++i) {
    auto* button = new QPushButton(QString::fromStdString(fmt::format("Botón {}", i)));
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QObject::connect(button, &QPushButton::clicked, [i] { PrintLine(fmt::format("Clic en botón {}", i)); });
    grid->addWidget(button);
  }
  QScrollArea* scroll = ui::toolkit::NewVScroll(container);
  scroll->setMinimumSize(200, 200);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  window->resize(800, 600);

  QPointer<QWidget> gridContainer(container);
  QPointer<AspectGridLayout> gridLayout(grid);
  // Declared after the window, so it is destroyed before it. The QPointers turn null if the grid
  // is deleted before the posted work runs.
  CanvasSizePoller poller(window.get(), [gridContainer, gridLayout](QSize size) {
    const int cols = ColumnsForWidth(size.width());
    ui::toolkit::RunOnUiThread([gridContainer, gridLayout, cols] {
      if (!gridLayout || !gridContainer || gridLayout->Cols == cols) return;
      gridLayout->Cols = cols;
      // Cols is a plain field, so Qt learns of the change only through these calls.
      gridLayout->invalidate();
      gridContainer->updateGeometry();
      gridContainer->update();
    });
  });
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
