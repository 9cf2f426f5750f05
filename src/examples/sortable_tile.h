#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "core/color.h"

class QLabel;

namespace quenlark::examples {

class SortableTile;

// The draggable grid's container: three columns of tiles in the order of Objects.
class SortableGrid : public QWidget {
 public:
  explicit SortableGrid(int cols, QWidget* parent = nullptr);
  void Add(SortableTile* tile);
  // Lays the tiles out again in the order of Objects.
  void Refresh();
  std::vector<SortableTile*> Objects;

 private:
  int cols_;
};

// A coloured tile with a letter that swaps places with the tile it is dropped on.
class SortableTile : public QWidget {
 public:
  SortableTile(int id, Color color, SortableGrid* parentGrid);

  // A drag step with the pointer at absolutePos (window coordinates).
  void Dragged(QPointF absolutePos);
  void DragEnd();
  Qt::CursorShape Cursor() const { return Qt::PointingHandCursor; }

  const QString& Text() const { return text_; }
  int ID() const { return id; }
  QWidget* Ghost() const { return ghost; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Color color_;
  QString text_;
  int id;
  QPointer<QWidget> ghost;
  SortableGrid* parentGrid;
  QPointF currentDrag;  // pointer position relative to the grid
  bool dragging_ = false;
  QPointF pressPos_;
};

SortableTile* NewSortableTile(int id, Color color, SortableGrid* parentGrid);

}  // namespace quenlark::examples
