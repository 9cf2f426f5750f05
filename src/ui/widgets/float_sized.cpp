/*
 * Sizes and places widgets through one set of calls, whether or not they keep fractional sizes. A
 * dynamic_cast picks the route: a FloatSized widget answers for itself in exact figures, while a
 * plain one goes through Qt's whole-pixel calls and hints. Queries on a null widget give zero or
 * an empty size, and resizing or placing one does nothing.
 */
#include "ui/widgets/float_sized.h"

#include <algorithm>
#include <cmath>

namespace quenlark::ui::widgets {

void ResizeItem(QWidget* w, QSizeF size) {
  if (!w) return;
  if (auto* f = dynamic_cast<FloatSized*>(w)) {
    f->Resize(size);
  } else {
    w->resize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
  }
}

QSizeF ItemMinSize(const QWidget* w) {
  if (!w) return {};
  if (auto* f = dynamic_cast<const FloatSized*>(w)) return f->MinSize();
  const QSize hint = w->minimumSizeHint().expandedTo(w->minimumSize());
  int h = std::max(hint.height(), 0);
  if (w->hasHeightForWidth() && w->width() > 0) h = std::max(h, w->heightForWidth(w->width()));
  return QSizeF(std::max(hint.width(), 0), h);
}

float ItemHeightForWidth(const QWidget* w, float width) {
  if (!w) return 0;
  if (auto* f = dynamic_cast<const FloatSized*>(w)) return f->HeightForWidth(width);
  const QSize hint = w->minimumSizeHint().expandedTo(w->minimumSize());
  int h = std::max(hint.height(), 0);
  if (w->hasHeightForWidth()) h = std::max(h, w->heightForWidth(static_cast<int>(std::lround(width))));
  return static_cast<float>(h);
}

// A rectangle from 10.4 to 30.8 becomes 10 to 31, so 21 pixels wide though its own width is 20.4;
// a neighbour starting at 30.8 also rounds to 31.
QRect PlacedRect(QRectF rect) {
  const long x0 = std::lround(rect.left());
  const long y0 = std::lround(rect.top());
  const long x1 = std::lround(rect.right());
  const long y1 = std::lround(rect.bottom());
  return QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

void PlaceItem(QWidget* w, QRectF rect) {
  if (w) w->setGeometry(PlacedRect(rect));
}

}  // namespace quenlark::ui::widgets
