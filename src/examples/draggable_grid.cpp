/*
 * Shows six coloured tiles in a grid and lets the user swap two of them by dragging one onto
 * another. The mouse handlers turn a press, a long enough move and a release into Dragged and
 * DragEnd; meanwhile a translucent ghost label follows the pointer and the tile stays in its cell.
 * The order of the grid's Objects decides the cells, so a swap exchanges two entries there and
 * calls Refresh.
 */
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/sortable_tile.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

SortableGrid::SortableGrid(int cols, QWidget* parent) : QWidget(parent), cols_(cols) {
  // Installs itself as this widget's layout; Refresh relies on that when it casts layout() back to
  // a QGridLayout.
  new QGridLayout(this);
}

void SortableGrid::Add(SortableTile* tile) {
  Objects.push_back(tile);
  Refresh();
}

void SortableGrid::Refresh() {
  auto* grid = static_cast<QGridLayout*>(layout());
  // Every tile leaves the layout before any is placed again, otherwise a moved tile would keep its
  // old cell entry too.
  for (SortableTile* t : Objects) grid->removeWidget(t);
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
    grid->addWidget(Objects[i], static_cast<int>(i) / cols_, static_cast<int>(i) % cols_);
  }
  grid->activate();
  update();
}

SortableTile::SortableTile(int id, Color color, SortableGrid* parentGrid)
    : QWidget(parentGrid), color_(color), text_(QChar(65 + id)), id(id), parentGrid(parentGrid) {
  setMinimumSize(80, 80);
  setCursor(Cursor());
}

void SortableTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ui::toolkit::ToQColor(color_));
  QFont f = font();
  f.setBold(true);
  f.setPointSizeF(20);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, text_);
}

void SortableTile::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressPos_ = e->position();
  e->accept();
}

void SortableTile::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  // Small movements during a click do not start a drag. Once one has begun the distance no longer
  // matters, so the tile can be brought back near its start.
  if (!dragging_ && (e->position() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
  dragging_ = true;
  Dragged(mapTo(window(), e->position().toPoint()));
}

void SortableTile::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    DragEnd();
  }
}

void SortableTile::Dragged(QPointF absolutePos) {
  QWidget* canvas = window();
  if (!canvas || canvas == this) return;
  // Made on the first move of a drag, as a child of the window, so that it can travel beyond the
  // tile and the grid.
  if (!ghost) {
    // Straight 8-bit colours keep their channels; any other kind of colour gives black.
    const QColor c(color_.R(), color_.G(), color_.B());
    auto* g = new QLabel(text_, canvas);
    g->setAlignment(Qt::AlignCenter);
    g->setAutoFillBackground(false);
    g->setStyleSheet(QString::fromStdString(fmt::format("background-color: rgba({}, {}, {}, 150); color: white;",
                                                        c.red(), c.green(), c.blue())));
    QFont f = g->font();
    f.setPointSizeF(ui::toolkit::TextSize());
    g->setFont(f);
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    g->resize(size());
    g->show();
    g->raise();
    ghost = g;
  }
  // Kept in the grid's coordinates because DragEnd compares it with the tiles' pos(), which is
  // relative to the grid.
  currentDrag = parentGrid ? QPointF(parentGrid->mapFrom(canvas, absolutePos.toPoint())) : absolutePos;
  // The pointer sits 40 in from the ghost's corner, the middle of a tile at its minimum size of 80
  // by 80.
  ghost->move((absolutePos - QPointF(40, 40)).toPoint());
}

void SortableTile::DragEnd() {
  if (ghost) {
    // Hiding takes effect now, while the deletion waits for the event loop.
    ghost->hide();
    ghost->deleteLater();
  }
  ghost = nullptr;
  if (!parentGrid) return;
  auto& objects = parentGrid->Objects;
  int target = -1;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SortableTile* o = objects[i];
    if (o == this) continue;
    const QRectF area(o->pos(), o->size());
    // Edges count as inside; where two areas meet, the tile that comes first in Objects wins.
    if (currentDrag.x() >= area.left() && currentDrag.x() <= area.right() + 1 && currentDrag.y() >= area.top() &&
        currentDrag.y() <= area.bottom() + 1) {
      target = static_cast<int>(i);
      break;
    }
  }
  // A drop on a gap, outside the grid or on the tile's own cell changes nothing.
  if (target < 0) return;
  auto self = std::find(objects.begin(), objects.end(), this);
  if (self == objects.end()) return;
  const int index = static_cast<int>(self - objects.begin());
  // An exchange, not an insertion: dropping A on E swaps entries 0 and 4, and the tiles between
  // keep their cells.
  std::swap(objects[static_cast<std::size_t>(index)], objects[static_cast<std::size_t>(target)]);
  parentGrid->Refresh();
  PrintErrLine(fmt::format("Intercambiado elemento {} con {}", index, target));
}

SortableTile* NewSortableTile(int id, Color color, SortableGrid* parentGrid) {
  return new SortableTile(id, color, parentGrid);
}

void DraggableGridExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Qt Grid with Drag and Drop"));
  auto* grid = new SortableGrid(3);
  const Color colors[] = {Color::RGBA(200, 0, 0, 255),   Color::RGBA(0, 200, 0, 255),
                          Color::RGBA(0, 0, 200, 255),   Color::RGBA(200, 200, 0, 255),
                          Color::RGBA(200, 0, 200, 255), Color::RGBA(0, 200, 200, 255)};
  for (int i = 0; i < 6; ++i) grid->Add(NewSortableTile(i, colors[i], grid));
  auto* layout = new QVBoxLayout(window.get());
  const int pad = static_cast<int>(ui::toolkit::Padding());
  layout->setContentsMargins(pad, pad, pad, pad);
  layout->addWidget(grid);
  window->resize(400, 300);
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
