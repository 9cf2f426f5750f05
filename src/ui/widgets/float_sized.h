#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace quenlark::ui::widgets {

// Widgets whose sizes are kept in floating point. Qt places widgets on whole pixels; these
// keep the exact figures and are rounded only where they are placed.
class FloatSized {
 public:
  virtual ~FloatSized() = default;
  virtual void Resize(QSizeF size) = 0;
  virtual QSizeF MinSize() const = 0;
  // The height the widget takes at width w (its proportion, or its minimum height).
  virtual float HeightForWidth(float w) const = 0;
};

// Resizes any widget: FloatSized ones keep the exact size, others get it rounded.
void ResizeItem(QWidget* w, QSizeF size);
// The minimum size of any widget, exact for FloatSized ones.
QSizeF ItemMinSize(const QWidget* w);
// The height any widget takes at width w (height-for-width when it has one).
float ItemHeightForWidth(const QWidget* w, float width);
// Places w over rect, rounding its edges (not its size), so neighbours meet without gaps.
void PlaceItem(QWidget* w, QRectF rect);
// The whole pixels PlaceItem gives rect.
QRect PlacedRect(QRectF rect);

}  // namespace quenlark::ui::widgets
