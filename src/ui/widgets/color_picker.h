#pragma once

#include <QWidget>
#include <functional>

#include "core/color.h"

class QPainter;

namespace quenlark::ui::widgets {

// How a ColorPicker lays out its controls.
enum class PickerStyle {
  // A saturation-and-value square, a vertical hue bar and a vertical alpha bar (the default).
  Hue = 0,
  // A hue ring around a saturation-and-value square; opaque colours only.
  HueCircle = 1,
  // A hue-and-saturation plane and a value bar; opaque colours only.
  Value = 2,
  // A hue-and-value plane and a saturation bar; opaque colours only.
  Saturation = 3,
};

// The program's colour picker, painted by itself: its colour is kept as straight 8-bit RGBA
// and every change, by the user or by SetColor, is reported to the change callback.
class ColorPicker : public QWidget {
 public:
  // size: the side of the square the picker fills at its smallest.
  ColorPicker(int size, PickerStyle style, QWidget* parent = nullptr);

  PickerStyle Style() const { return style_; }
  // The current colour, always a straight 8-bit colour.
  Color GetColor() const { return color_; }
  // Takes c as the current colour (another kind is read as straight 8-bit RGBA; styles without
  // an alpha bar make it opaque) and reports it. No colour leaves the picker as it was.
  void SetColor(Color c);
  // Called with every colour the picker takes.
  void SetOnChanged(std::function<void(Color)> fn) { onChanged_ = std::move(fn); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The areas the user drags in, in widget coordinates (for tests and painting).
  QRectF PlaneRect() const;
  QRectF BarRect() const;    // hue bar (Hue), value bar (Value) or saturation bar (Saturation)
  QRectF AlphaRect() const;  // empty unless the style has an alpha bar
  // HueCircle: the ring's centre and radii.
  QPointF RingCenter() const;
  qreal RingOuter() const;
  qreal RingInner() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  enum class Drag { None, Plane, Bar, Alpha, Ring };

  bool HasAlpha() const { return style_ == PickerStyle::Hue; }
  void DragTo(QPointF p);
  void FromHsv();  // color_ from the hsv state, then reported
  void Report();
  // The plane's coordinates of the current state, 0..1 each.
  QPointF PlanePosition() const;
  qreal BarPosition() const;
  void PaintPlane(QPainter& p, const QRectF& r) const;

  int size_;
  PickerStyle style_;
  std::function<void(Color)> onChanged_;
  Color color_ = Color::RGBA(255, 255, 255, 255);
  // Hue (0..360), saturation and value (0..1) kept apart from the colour so the hue survives
  // greys and black.
  qreal hue_ = 0, sat_ = 0, val_ = 1;
  int alpha_ = 255;
  Drag drag_ = Drag::None;
};

}  // namespace quenlark::ui::widgets
