/*
 * Draws a colour picker and turns mouse input into a colour. Hue, saturation, value and alpha,
 * each from 0 to 1, are the working state: a press chooses the part being dragged, Pick writes the
 * coordinates that part controls, derives the 8-bit colour from them and reports it. SetColor goes
 * the other way, from a colour to the coordinates. The square is a cached image that depends on
 * the one coordinate it does not show, so it is rebuilt when that coordinate moves, while the bars
 * and markers are drawn afresh at every paint.
 */
#include "ui/toolkit/color_picker.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/color.h"

namespace quenlark::ui::toolkit {

namespace {

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Rounds to the nearest step, so 0.5 (127.5) becomes 128.
uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0)); }

// A straight 8-bit reading of any colour: other kinds are un-premultiplied first.
Color Straight(Color c) {
  // No colour reads as opaque black, which gives the picker a definite starting point.
  if (c.IsNone()) return Color::RGBA(0, 0, 0, 255);
  if (c.IsRGBA8()) return c;
  return FromQColor(ToQColor(c));
}

void DrawChecker(QPainter& p, const QRect& r) {
  const int cell = std::max(4, r.width() / 3);
  p.save();
  // Cells in the last row and column can reach past r; the clip cuts them off, and restore then
  // lifts it for later drawing.
  p.setClipRect(r);
  for (int y = r.top(); y <= r.bottom(); y += cell) {
    for (int x = r.left(); x <= r.right(); x += cell) {
      const bool grey = (((x - r.left()) / cell) + ((y - r.top()) / cell)) % 2 == 0;
      p.fillRect(QRect(x, y, cell, cell), grey ? QColor(220, 220, 220) : QColor(255, 255, 255));
    }
  }
  p.restore();
}

void DrawMarker(QPainter& p, QPointF at, double radius) {
  p.setBrush(Qt::NoBrush);
  // A wide dark outline under a thin white one keeps the marker visible on both light and dark
  // colours.
  p.setPen(QPen(QColor(0, 0, 0, 200), 2.5));
  p.drawEllipse(at, radius, radius);
  p.setPen(QPen(QColor(255, 255, 255), 1.2));
  p.drawEllipse(at, radius, radius);
}

}  // namespace

PickerStyle PickerStyleFromInt(int style) {
  switch (style) {
    case 1:
      return PickerStyle::HueCircle;
    case 2:
      return PickerStyle::Value;
    case 3:
      return PickerStyle::Saturation;
    default:
      return PickerStyle::Hue;
  }
}

const char* PickerStyleName(PickerStyle style) {
  switch (style) {
    case PickerStyle::HueCircle:
      return "StyleHueCircle";
    case PickerStyle::Value:
      return "StyleValue";
    case PickerStyle::Saturation:
      return "StyleSaturation";
    case PickerStyle::Hue:
      break;
  }
  return "StyleHue";
}

Color HsvToColor(double h, double s, double v, double a) {
  h = Clamp01(h);
  s = Clamp01(s);
  v = Clamp01(v);
  // Hue 1 is the same red as hue 0; folding it keeps the sector within 0 to 5. For h = 0.25 with s
  // = v = 1, hh is 1.5, so sector 1 with f = 0.5 gives q = 0.5 and the colour (128, 255, 0).
  const double hh = (h >= 1.0 ? 0.0 : h) * 6.0;
  const int sector = static_cast<int>(std::floor(hh));
  const double f = hh - sector;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = v, g = t, b = p;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  return Color::RGBA(Byte(r), Byte(g), Byte(b), Byte(a));
}

void ColorToHsv(Color c, double& h, double& s, double& v, double& a) {
  const Color sc = Straight(c);
  const double r = sc.R() / 255.0, g = sc.G() / 255.0, b = sc.B() / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double d = mx - mn;
  v = mx;
  s = mx > 0 ? d / mx : 0;
  // A grey has no hue, so h is left as the caller passed it. The caller must therefore initialise
  // h.
  if (d > 0) {
    double hue;
    if (mx == r) {
      hue = std::fmod((g - b) / d, 6.0);
    } else if (mx == g) {
      hue = (b - r) / d + 2.0;
    } else {
      hue = (r - g) / d + 4.0;
    }
    hue /= 6.0;
    // Hues between magenta and red come out negative: (255, 0, 128) gives about -0.084, which
    // wraps to 0.916.
    if (hue < 0) hue += 1.0;
    h = hue;
  }
  a = sc.A() / 255.0;
}

ColorPicker* NewColorPicker(float size, PickerStyle style, QWidget* parent) {
  return new ColorPicker(size, style, parent);
}

ColorPicker::ColorPicker(float size, PickerStyle style, QWidget* parent)
    : QWidget(parent), style_(style), side_(std::max(40, static_cast<int>(std::lround(size)))) {
  // With a side of 200 the bar is 20 wide and the gap 8, so the hue bar starts at x = 208, the
  // alpha bar at 236, and the widget is 256 wide.
  const int barWidth = std::max(12, side_ / 10);
  const int gap = std::max(6, side_ / 25);
  int x = 0;
  if (style_ == PickerStyle::HueCircle) {
    ring_ = QRect(0, 0, side_, side_);
    const double ringWidth = side_ / 10.0;
    const double inner = side_ / 2.0 - ringWidth - gap / 2.0;
    // Half the side of the largest square that fits the circle inside the ring. For a side of 200,
    // inner is 76 and half is 53, giving a 106-pixel square at 47.
    const int half = static_cast<int>(std::floor(inner / std::sqrt(2.0)));
    area_ = QRect(side_ / 2 - half, side_ / 2 - half, 2 * half, 2 * half);
    x = side_ + gap;
  } else {
    area_ = QRect(0, 0, side_, side_);
    bar_ = QRect(side_ + gap, 0, barWidth, side_);
    x = bar_.right() + 1 + gap;
  }
  alpha_ = QRect(x, 0, barWidth, side_);
  // Must follow the layout above, since sizeHint reads the alpha bar's right edge.
  setFixedSize(sizeHint());
  setCursor(Qt::CrossCursor);
  RebuildArea();
}

QSize ColorPicker::sizeHint() const { return QSize(alpha_.right() + 1, side_); }

// Vertical coordinates are inverted because widget y grows downwards while full saturation or
// value belongs at the top. AtAreaPoint and Pick use the same mapping; change all three together,
// or the marker leaves the colour it stands for.
void ColorPicker::AreaCoords(double& x, double& y) const {
  switch (style_) {
    case PickerStyle::Value:  // hue by saturation
      x = h_;
      y = 1 - s_;
      return;
    case PickerStyle::Saturation:  // hue by value
      x = h_;
      y = 1 - v_;
      return;
    default:  // saturation by value
      x = s_;
      y = 1 - v_;
      return;
  }
}

double ColorPicker::BarCoord() const {
  switch (style_) {
    case PickerStyle::Value:
      return 1 - v_;
    case PickerStyle::Saturation:
      return 1 - s_;
    default:
      return h_;
  }
}

QColor ColorPicker::AtAreaPoint(double x, double y) const {
  switch (style_) {
    case PickerStyle::Value:
      return ToQColor(HsvToColor(x, 1 - y, v_, 1));
    case PickerStyle::Saturation:
      return ToQColor(HsvToColor(x, s_, 1 - y, 1));
    default:
      return ToQColor(HsvToColor(h_, x, 1 - y, 1));
  }
}

void ColorPicker::RebuildArea() {
  const int w = std::max(1, area_.width()), h = std::max(1, area_.height());
  areaImage_ = QImage(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(areaImage_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Dividing by w - 1 and h - 1 puts the exact extremes 0 and 1 on the edge pixels.
      line[x] = AtAreaPoint(w > 1 ? x / double(w - 1) : 0, h > 1 ? y / double(h - 1) : 0).rgb();
    }
  }
  update();
}

void ColorPicker::SetColor(Color c) {
  color_ = Straight(c);
  // The current hue goes in as the default, so setting a grey keeps the hue already chosen.
  double h = h_;
  ColorToHsv(color_, h, s_, v_, a_);
  h_ = h;
  RebuildArea();
  // The callback runs for colours set by code as well as for mouse picks, even when the colour is
  // unchanged.
  Report();
}

void ColorPicker::Report() {
  if (onChanged_) onChanged_(color_);
}

void ColorPicker::Pick(Part part, QPointF pos) {
  const QRectF area(area_), bar(bar_), alpha(alpha_);
  const double oldH = h_, oldS = s_, oldV = v_;
  switch (part) {
    case Part::Area: {
      // Clamping lets a drag run past the edge and stay at the extreme value.
      const double x = Clamp01((pos.x() - area.left()) / std::max(1.0, area.width() - 1));
      const double y = Clamp01((pos.y() - area.top()) / std::max(1.0, area.height() - 1));
      if (style_ == PickerStyle::Value) {
        h_ = x, s_ = 1 - y;
      } else if (style_ == PickerStyle::Saturation) {
        h_ = x, v_ = 1 - y;
      } else {
        s_ = x, v_ = 1 - y;
      }
      break;
    }
    case Part::Bar: {
      const double t = Clamp01((pos.y() - bar.top()) / std::max(1.0, bar.height() - 1));
      if (style_ == PickerStyle::Value) {
        v_ = 1 - t;
      } else if (style_ == PickerStyle::Saturation) {
        s_ = 1 - t;
      } else {
        // Kept just below a full turn; the result still rounds to the same red as hue 0.
        h_ = std::min(t, 0.999999);
      }
      break;
    }
    case Part::Ring: {
      const QPointF c = QRectF(ring_).center();
      // Widget y points down, hence the minus sign: a point straight above the centre gives a
      // quarter turn, hue 0.25.
      double angle = std::atan2(-(pos.y() - c.y()), pos.x() - c.x());  // counter-clockwise from east
      if (angle < 0) angle += 2 * M_PI;
      h_ = std::min(angle / (2 * M_PI), 0.999999);
      break;
    }
    case Part::Alpha:
      a_ = 1 - Clamp01((pos.y() - alpha.top()) / std::max(1.0, alpha.height() - 1));
      break;
    case Part::None:
      // A press in a gap between the parts changes nothing and reports nothing.
      return;
  }
  // The coordinates are not read back from the rounded colour, so hue and saturation survive a
  // drag through black.
  color_ = HsvToColor(h_, s_, v_, a_);
  // The square shows the coordinate of the bar (or ring): redraw it when that moved.
  const bool areaChanged = style_ == PickerStyle::Value        ? v_ != oldV
                           : style_ == PickerStyle::Saturation ? s_ != oldS
                                                               : h_ != oldH;
  if (areaChanged) {
    RebuildArea();
  } else {
    update();
  }
  Report();
}

void ColorPicker::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPointF pos = e->position();
  const QPoint p = pos.toPoint();
  if (area_.contains(p)) {
    dragging_ = Part::Area;
  } else if (!bar_.isNull() && bar_.contains(p)) {
    dragging_ = Part::Bar;
  } else if (alpha_.contains(p)) {
    dragging_ = Part::Alpha;
  } else if (!ring_.isNull()) {
    const QPointF c = QRectF(ring_).center();
    const double r = std::hypot(pos.x() - c.x(), pos.y() - c.y());
    // For a side of 200 the ring takes presses between 80 and 100 pixels from the centre.
    if (r <= side_ / 2.0 && r >= side_ / 2.0 - side_ / 10.0) dragging_ = Part::Ring;
  }
  Pick(dragging_, pos);
}

void ColorPicker::mouseMoveEvent(QMouseEvent* e) {
  // The part chosen at the press keeps the drag, even when the pointer crosses another part.
  if (dragging_ != Part::None) Pick(dragging_, e->position());
}

void ColorPicker::mouseReleaseEvent(QMouseEvent*) { dragging_ = Part::None; }

void ColorPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double marker = std::max(4.0, side_ / 40.0);

  if (style_ == PickerStyle::HueCircle) {
    QConicalGradient hue(QRectF(ring_).center(), 0);
    // Between neighbouring sixths only one RGB channel changes, and linearly, so seven stops
    // reproduce the full hue circle; the last folds to red and closes it.
    for (int i = 0; i <= 6; ++i) hue.setColorAt(i / 6.0, ToQColor(HsvToColor(i / 6.0, 1, 1, 1)));
    const double ringWidth = side_ / 10.0;
    QPainterPath ring;
    ring.addEllipse(QRectF(ring_));
    ring.addEllipse(QRectF(ring_).adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth));
    // Odd-even filling leaves the inner ellipse as a hole.
    ring.setFillRule(Qt::OddEvenFill);
    p.fillPath(ring, hue);
    // The inverse of the angle computed in Pick, so the marker sits where the ring was pressed.
    const double angle = h_ * 2 * M_PI;
    const double r = side_ / 2.0 - ringWidth / 2.0;
    const QPointF c = QRectF(ring_).center();
    DrawMarker(p, QPointF(c.x() + r * std::cos(angle), c.y() - r * std::sin(angle)), ringWidth / 2.5);
  } else {
    QLinearGradient g(bar_.topLeft(), bar_.bottomLeft());
    if (style_ == PickerStyle::Value) {
      g.setColorAt(0, ToQColor(HsvToColor(h_, s_, 1, 1)));
      g.setColorAt(1, QColor(0, 0, 0));
    } else if (style_ == PickerStyle::Saturation) {
      g.setColorAt(0, ToQColor(HsvToColor(h_, 1, v_, 1)));
      g.setColorAt(1, ToQColor(HsvToColor(h_, 0, v_, 1)));
    } else {
      for (int i = 0; i <= 6; ++i) g.setColorAt(i / 6.0, ToQColor(HsvToColor(i / 6.0 >= 1 ? 0 : i / 6.0, 1, 1, 1)));
    }
    p.fillRect(bar_, g);
    const double y = bar_.top() + BarCoord() * (bar_.height() - 1);
    p.setPen(QPen(QColor(0, 0, 0, 200), 3));
    p.drawLine(QPointF(bar_.left(), y), QPointF(bar_.right() + 1, y));
    p.setPen(QPen(QColor(255, 255, 255), 1.2));
    p.drawLine(QPointF(bar_.left(), y), QPointF(bar_.right() + 1, y));
  }

  p.drawImage(area_, areaImage_);
  double ax = 0, ay = 0;
  AreaCoords(ax, ay);
  DrawMarker(p, QPointF(area_.left() + ax * (area_.width() - 1), area_.top() + ay * (area_.height() - 1)), marker);

  DrawChecker(p, alpha_);
  // The bar fades from the opaque colour at the top to full transparency, letting the checker
  // drawn beneath show through.
  QColor opaque = ToQColor(color_);
  opaque.setAlpha(255);
  QColor clear = opaque;
  clear.setAlpha(0);
  QLinearGradient ag(alpha_.topLeft(), alpha_.bottomLeft());
  ag.setColorAt(0, opaque);
  ag.setColorAt(1, clear);
  p.fillRect(alpha_, ag);
  const double y = alpha_.top() + (1 - a_) * (alpha_.height() - 1);
  p.setPen(QPen(QColor(0, 0, 0, 200), 3));
  p.drawLine(QPointF(alpha_.left(), y), QPointF(alpha_.right() + 1, y));
  p.setPen(QPen(QColor(255, 255, 255), 1.2));
  p.drawLine(QPointF(alpha_.left(), y), QPointF(alpha_.right() + 1, y));
}

}  // namespace quenlark::ui::toolkit
