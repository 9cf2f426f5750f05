#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "core/color.h"

namespace quenlark::ui::toolkit {

// The picker's layouts: a square of two colour coordinates next to a bar for the third, and
// an alpha bar. Hue: saturation by value, with a hue bar (the default). HueCircle: a hue ring
// around the saturation-by-value square. Value: hue by saturation, with a value bar.
// Saturation: hue by value, with a saturation bar.
enum class PickerStyle { Hue = 0, HueCircle = 1, Value = 2, Saturation = 3 };

// The style of a number: 1 to 3 as above, anything else Hue.
PickerStyle PickerStyleFromInt(int style);
const char* PickerStyleName(PickerStyle style);  // "StyleHue", "StyleHueCircle", ...

// A hue, saturation and value picker with an alpha bar. Every colour it reports, by the user's
// choice or through SetColor, is a straight 8-bit RGBA colour.
class ColorPicker : public QWidget {
 public:
  // size: the side of the square (or ring) in pixels.
  ColorPicker(float size, PickerStyle style, QWidget* parent = nullptr);

  // Moves the picker to c (read as straight 8-bit RGBA; no colour is opaque black) and reports
  // it to the change callback.
  void SetColor(Color c);
  Color GetColor() const { return color_; }
  void SetOnChanged(std::function<void(Color)> fn) { onChanged_ = std::move(fn); }
  PickerStyle Style() const { return style_; }

  // The picker's coordinates, each 0 to 1.
  double Hue() const { return h_; }
  double Saturation() const { return s_; }
  double Value() const { return v_; }
  double Alpha() const { return a_; }

  // Geometry, for tests and input: the square, the bar of the third coordinate, the alpha bar
  // and (HueCircle only) the ring's bounding square.
  QRect AreaRect() const { return area_; }
  QRect BarRect() const { return bar_; }
  QRect AlphaRect() const { return alpha_; }
  QRect RingRect() const { return ring_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  enum class Part { None, Area, Bar, Alpha, Ring };
  void Pick(Part part, QPointF pos);
  void Report();
  void RebuildArea();
  QColor AtAreaPoint(double x, double y) const;  // x, y from 0 to 1
  // The two coordinates of the square and the bar's coordinate for the style.
  void AreaCoords(double& x, double& y) const;
  double BarCoord() const;

  PickerStyle style_;
  int side_;
  QRect area_, bar_, alpha_, ring_;
  double h_ = 0, s_ = 0, v_ = 0, a_ = 1;
  Color color_ = Color::RGBA(0, 0, 0, 255);
  QImage areaImage_;
  Part dragging_ = Part::None;
  std::function<void(Color)> onChanged_;
};

ColorPicker* NewColorPicker(float size, PickerStyle style, QWidget* parent = nullptr);

// HSV (each 0 to 1) and straight 8-bit RGB; hue is kept as given when the colour is grey.
Color HsvToColor(double h, double s, double v, double a);
void ColorToHsv(Color c, double& h, double& s, double& v, double& a);

}  // namespace quenlark::ui::toolkit
