/*
 * Paints the colour picker and turns mouse drags into a colour. The rectangle and ring functions
 * serve painting and hit testing alike, so what is drawn and what can be grabbed stay in step. A
 * press picks one area into drag_, DragTo writes the hue, saturation, value or alpha fields for
 * it, and FromHsv rebuilds color_, asks for a repaint and reports. SetColor goes the other way,
 * from a colour to those fields. Each mapping in DragTo has its inverse in PlanePosition,
 * BarPosition or the ring marker, and the two must change together.
 */
#include "ui/widgets/color_picker.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/toolkit/color.h"

namespace quenlark::ui::widgets {
namespace {

constexpr qreal kMargin = 6;  // room for markers that reach past the areas
constexpr qreal kGap = 8;
constexpr qreal kRadius = 4;

qreal Clamp01(qreal v) { return std::clamp(v, qreal{0}, qreal{1}); }

// Follows the size given at construction, not the widget's current size, so bars keep their width
// as the picker grows: size 300 gives 24, size 60 rounds to 5 and is raised to 12.
qreal BarWidth(int size) { return std::max(qreal{12}, std::round(size * 0.08)); }

// The six corners of the hue wheel; straight lines between them in RGB are exactly HSV's hues.
template <typename Gradient>
void AddHueStops(Gradient& g, bool reversed = false) {
  // Red stands at both ends so that a ring closes without a seam.
  static const QColor corners[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0), QColor(0, 255, 255),
                                   QColor(0, 0, 255), QColor(255, 0, 255), QColor(255, 0, 0)};
  // Each step of 1/6 is 60 degrees of hue: i = 2 puts green at 0.333, which is hue 120.
  for (int i = 0; i <= 6; ++i) g.setColorAt(reversed ? 1.0 - i / 6.0 : i / 6.0, corners[i]);
}

// The pure colour of a hue in degrees. The fmod folds a full turn back to 0, as fromHsvF takes hue
// as a fraction from 0 to 1.
QColor HueColor(qreal hue) { return QColor::fromHsvF(static_cast<float>(std::fmod(hue, 360.0) / 360.0), 1, 1); }

// Paints white first, then every second cell dark, with odd rows starting one cell further right.
// Cells that would stick out are cut to r.
void PaintChecker(QPainter& p, const QRectF& r, qreal cell) {
  p.fillRect(r, QColor(255, 255, 255));
  const QColor dark(204, 204, 204);
  // row shares the declaration with y and so is a qreal too, hence the cast before the modulo.
  for (qreal y = r.top(), row = 0; y < r.bottom(); y += cell, ++row) {
    for (qreal x = r.left() + (static_cast<int>(row) % 2) * cell; x < r.right(); x += 2 * cell) {
      p.fillRect(QRectF(x, y, cell, cell).intersected(r), dark);
    }
  }
}

// A ring marker that reads on light and dark colours alike.
void PaintMarker(QPainter& p, QPointF at, qreal radius, const QColor& fill) {
  p.setBrush(fill);
  p.setPen(QPen(QColor(0, 0, 0, 140), 1));
  p.drawEllipse(at, radius + 1.5, radius + 1.5);
  p.setPen(QPen(QColor(255, 255, 255), 2));
  p.drawEllipse(at, radius, radius);
}

// pos runs from 0 at the bar's top to 1 at its bottom. At either end the handle reaches 3.5 past
// the bar, plus 1 for the dark outline and half its pen, which makes 5 and fits in kMargin.
void PaintHandle(QPainter& p, const QRectF& bar, qreal pos) {
  const qreal y = bar.top() + pos * bar.height();
  const QRectF h(bar.left() - 2, y - 3.5, bar.width() + 4, 7);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 0, 0, 140), 1));
  p.drawRoundedRect(h.adjusted(-1, -1, 1, 1), 3.5, 3.5);
  p.setPen(QPen(QColor(255, 255, 255), 2));
  p.drawRoundedRect(h, 3, 3);
}

}  // namespace

ColorPicker::ColorPicker(int size, PickerStyle style, QWidget* parent)
    : QWidget(parent), size_(std::max(size, 60)), style_(style) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::CrossCursor);
}

QSize ColorPicker::sizeHint() const { return {size_, size_}; }
QSize ColorPicker::minimumSizeHint() const { return {size_, size_}; }

// A 300 by 300 widget of size 300 leaves 288 by 288 inside the margins. The Hue style then gives
// up two bars of 24 with a gap of 8 each, so its plane is 224 wide.
QRectF ColorPicker::PlaneRect() const {
  const QRectF all = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const qreal bar = BarWidth(size_);
  switch (style_) {
    case PickerStyle::Hue:
      return all.adjusted(0, 0, -2 * (bar + kGap), 0);
    case PickerStyle::HueCircle: {
      // The largest square inside a circle of radius r has a half side of r / sqrt(2); r stops
      // kGap short of the ring. For a 300 pixel widget RingInner is 119.52, so half is 111.52 /
      // 1.414, about 78.9. The max keeps a tiny widget from giving a negative size.
      const qreal half = std::max(qreal{0}, RingInner() - kGap) / std::numbers::sqrt2;
      const QPointF c = RingCenter();
      return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half);
    }
    case PickerStyle::Value:
    case PickerStyle::Saturation:
      return all.adjusted(0, 0, -(bar + kGap), 0);
  }
  return {};
}

QRectF ColorPicker::BarRect() const {
  // The null rectangle tells painting and hit testing that this style has no bar.
  if (style_ == PickerStyle::HueCircle) return {};
  const QRectF all = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const qreal bar = BarWidth(size_);
  // In the Hue style the alpha bar takes the right edge, so the hue bar moves in by one bar and
  // one gap.
  const qreal right = style_ == PickerStyle::Hue ? all.right() - bar - kGap : all.right();
  return QRectF(right - bar, all.top(), bar, all.height());
}

QRectF ColorPicker::AlphaRect() const {
  if (!HasAlpha()) return {};
  const QRectF all = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const qreal bar = BarWidth(size_);
  return QRectF(all.right() - bar, all.top(), bar, all.height());
}

QPointF ColorPicker::RingCenter() const { return QRectF(rect()).center(); }
qreal ColorPicker::RingOuter() const { return std::min(width(), height()) / 2.0 - kMargin; }
qreal ColorPicker::RingInner() const { return RingOuter() - std::max(qreal{12}, RingOuter() * 0.17); }

// The inverse of DragTo's plane case. Widget y grows downwards while saturation and value grow
// upwards, hence the 1 - terms: in the Hue style, saturation 0.25 and value 0.75 give (0.25,
// 0.25).
QPointF ColorPicker::PlanePosition() const {
  switch (style_) {
    case PickerStyle::Hue:
    case PickerStyle::HueCircle:
      return {sat_, 1 - val_};
    case PickerStyle::Value:
      return {hue_ / 360.0, 1 - sat_};
    case PickerStyle::Saturation:
      return {hue_ / 360.0, 1 - val_};
  }
  return {};
}

// Hue grows down the bar, but value and saturation are full at the top. DragTo reads the bar the
// same way round.
qreal ColorPicker::BarPosition() const {
  switch (style_) {
    case PickerStyle::Hue:
      return hue_ / 360.0;
    case PickerStyle::Value:
      return 1 - val_;
    case PickerStyle::Saturation:
      return 1 - sat_;
    case PickerStyle::HueCircle:
      return 0;
  }
  return 0;
}

// Builds the plane from translucent layers instead of computing pixels: white with opacity 1 -
// saturation, then black with opacity 1 - value. Red at saturation 0.5 and value 0.5 becomes (255,
// 128, 128) under the white and about (128, 64, 64) under the black, which is its HSV colour.
// Black has to come after white, or the white would lighten the dark colours.
void ColorPicker::PaintPlane(QPainter& p, const QRectF& r) const {
  QPainterPath clip;
  clip.addRoundedRect(r, kRadius, kRadius);
  p.save();
  p.setClipPath(clip);
  p.setPen(Qt::NoPen);
  if (style_ == PickerStyle::Hue || style_ == PickerStyle::HueCircle) {
    // saturation to the right, value upwards
    p.fillRect(r, HueColor(hue_));
    QLinearGradient white(r.topLeft(), r.topRight());
    white.setColorAt(0, QColor(255, 255, 255, 255));
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(r, white);
    QLinearGradient black(r.topLeft(), r.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, QColor(0, 0, 0, 255));
    p.fillRect(r, black);
  } else {
    QLinearGradient hues(r.topLeft(), r.topRight());
    AddHueStops(hues);
    p.fillRect(r, hues);
    if (style_ == PickerStyle::Value) {
      // saturation upwards at the chosen value
      QLinearGradient white(r.topLeft(), r.bottomLeft());
      white.setColorAt(0, QColor(255, 255, 255, 0));
      white.setColorAt(1, QColor(255, 255, 255, 255));
      p.fillRect(r, white);
      // Value is the same all over this plane, so one flat layer does: value 0.6 gives black with
      // alpha 102.
      p.fillRect(r, QColor(0, 0, 0, static_cast<int>(std::lround((1 - val_) * 255))));
    } else {
      // value upwards at the chosen saturation
      p.fillRect(r, QColor(255, 255, 255, static_cast<int>(std::lround((1 - sat_) * 255))));
      QLinearGradient black(r.topLeft(), r.bottomLeft());
      black.setColorAt(0, QColor(0, 0, 0, 0));
      black.setColorAt(1, QColor(0, 0, 0, 255));
      p.fillRect(r, black);
    }
  }
  // Drops the clip, which would otherwise shave the border drawn next.
  p.restore();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  // The half pixel inset centres the one pixel line on pixels, so its straight sides stay sharp.
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void ColorPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor opaque = toolkit::ToQColor(Color::RGBA(color_.R(), color_.G(), color_.B(), 255));
  const QColor border = palette().color(QPalette::Mid);

  if (style_ == PickerStyle::HueCircle) {
    const QPointF c = RingCenter();
    const qreal outer = RingOuter(), inner = RingInner();
    // Two ellipses in one path leave a hole, because a painter path fills by the odd-even rule by
    // default.
    QPainterPath ring;
    ring.addEllipse(c, outer, outer);
    ring.addEllipse(c, inner, inner);
    // A conical gradient starts at three o'clock and runs counter-clockwise, so the marker below
    // subtracts the sine: hue 90 sits straight above the centre.
    QConicalGradient hues(c, 0);
    AddHueStops(hues);
    p.setPen(QPen(border, 1));
    p.setBrush(hues);
    p.drawPath(ring);
    const qreal mid = (outer + inner) / 2;
    const qreal angle = hue_ * std::numbers::pi / 180.0;
    PaintMarker(p, QPointF(c.x() + mid * std::cos(angle), c.y() - mid * std::sin(angle)), (outer - inner) / 2 - 2,
                HueColor(hue_));
  }

  const QRectF plane = PlaneRect();
  PaintPlane(p, plane);

  const QRectF bar = BarRect();
  if (!bar.isEmpty()) {
    QPainterPath clip;
    clip.addRoundedRect(bar, kRadius, kRadius);
    p.save();
    p.setClipPath(clip);
    QLinearGradient g(bar.topLeft(), bar.bottomLeft());
    if (style_ == PickerStyle::Hue) {
      AddHueStops(g);
    } else if (style_ == PickerStyle::Value) {
      // With hue and saturation fixed, RGB is proportional to value, so two stops describe the
      // whole bar exactly. The same holds for saturation in the next branch, where the lower end
      // is the grey of the current value.
      g.setColorAt(0, QColor::fromHsvF(static_cast<float>(hue_ / 360.0), static_cast<float>(sat_), 1));
      g.setColorAt(1, QColor(0, 0, 0));
    } else {
      g.setColorAt(0, QColor::fromHsvF(static_cast<float>(hue_ / 360.0), 1, static_cast<float>(val_)));
      g.setColorAt(1, QColor::fromHsvF(0, 0, static_cast<float>(val_)));
    }
    p.fillRect(bar, g);
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    PaintHandle(p, bar, BarPosition());
  }

  const QRectF alpha = AlphaRect();
  if (!alpha.isEmpty()) {
    QPainterPath clip;
    clip.addRoundedRect(alpha, kRadius, kRadius);
    p.save();
    p.setClipPath(clip);
    // Cells of half the bar's width give two columns; the checker must lie under the gradient to
    // show through its clear end.
    PaintChecker(p, alpha, alpha.width() / 2);
    QLinearGradient g(alpha.topLeft(), alpha.bottomLeft());
    QColor clear = opaque;
    clear.setAlpha(0);
    g.setColorAt(0, opaque);
    g.setColorAt(1, clear);
    p.fillRect(alpha, g);
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(alpha.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    PaintHandle(p, alpha, 1 - alpha_ / 255.0);
  }

  // Painted last so that the marker stays on top where it reaches over the plane's edge.
  const QPointF pos = PlanePosition();
  PaintMarker(p, QPointF(plane.left() + pos.x() * plane.width(), plane.top() + pos.y() * plane.height()), 5,
              opaque);
}

void ColorPicker::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPointF at = e->position();
  drag_ = Drag::None;
  // The ring is tested first because the grown plane touches it: the square's corners end 8 inside
  // RingInner, and 6 more on both axes pushes them about 8.5 outwards.
  if (style_ == PickerStyle::HueCircle) {
    const QPointF d = at - RingCenter();
    const qreal dist = std::hypot(d.x(), d.y());
    if (dist >= RingInner() - 2 && dist <= RingOuter() + kMargin) drag_ = Drag::Ring;
  }
  if (drag_ == Drag::None) {
    // Grown by the margin so that a marker hanging over the edge can still be grabbed. Beside a
    // bar this overlaps the bar's own grown area by 2, and the plane wins.
    if (PlaneRect().adjusted(-kMargin, -kMargin, kMargin, kMargin).contains(at)) {
      drag_ = Drag::Plane;
    } else if (!BarRect().isEmpty() && BarRect().adjusted(-kGap / 2, -kMargin, kGap / 2, kMargin).contains(at)) {
      drag_ = Drag::Bar;
    } else if (!AlphaRect().isEmpty() &&
               AlphaRect().adjusted(-kGap / 2, -kMargin, kMargin, kMargin).contains(at)) {
      drag_ = Drag::Alpha;
    }
  }
  // A plain click already moves the marker, without waiting for a move.
  if (drag_ != Drag::None) DragTo(at);
}

void ColorPicker::mouseMoveEvent(QMouseEvent* e) {
  // The area chosen at the press stays in charge even when the pointer leaves it. The button test
  // keeps moves from dragging once the left button is up.
  if (drag_ != Drag::None && (e->buttons() & Qt::LeftButton)) DragTo(e->position());
}

void ColorPicker::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) drag_ = Drag::None;
}

void ColorPicker::DragTo(QPointF at) {
  switch (drag_) {
    case Drag::None:
      return;
    case Drag::Ring: {
      const QPointF d = at - RingCenter();
      // y is negated because it grows downwards on screen. A pointer straight below the centre
      // gives -90, which becomes 270.
      qreal deg = std::atan2(-d.y(), d.x()) * 180.0 / std::numbers::pi;
      if (deg < 0) deg += 360;
      // A tiny negative angle plus 360 can round to exactly 360; this brings it back to 0.
      hue_ = std::fmod(deg, 360.0);
      break;
    }
    case Drag::Plane: {
      const QRectF r = PlaneRect();
      // Clamping lets a drag run past the edge and hold the end value; the max avoids dividing by
      // zero when the plane is empty.
      const qreal x = Clamp01((at.x() - r.left()) / std::max(qreal{1}, r.width()));
      const qreal y = Clamp01((at.y() - r.top()) / std::max(qreal{1}, r.height()));
      switch (style_) {
        case PickerStyle::Hue:
        case PickerStyle::HueCircle:
          sat_ = x;
          val_ = 1 - y;
          break;
        case PickerStyle::Value:
          // Stops just short of 360, the same red as 0, so a dragged hue stays below a full turn
          // while the marker stays at the right edge.
          hue_ = std::min(x * 360.0, 359.999);
          sat_ = 1 - y;
          break;
        case PickerStyle::Saturation:
          hue_ = std::min(x * 360.0, 359.999);
          val_ = 1 - y;
          break;
      }
      break;
    }
    case Drag::Bar: {
      const QRectF r = BarRect();
      const qreal y = Clamp01((at.y() - r.top()) / std::max(qreal{1}, r.height()));
      if (style_ == PickerStyle::Hue) hue_ = std::min(y * 360.0, 359.999);
      if (style_ == PickerStyle::Value) val_ = 1 - y;
      if (style_ == PickerStyle::Saturation) sat_ = 1 - y;
      break;
    }
    case Drag::Alpha: {
      const QRectF r = AlphaRect();
      const qreal y = Clamp01((at.y() - r.top()) / std::max(qreal{1}, r.height()));
      // The top is opaque and the bottom clear; the middle, 127.5, rounds to 128.
      alpha_ = static_cast<int>(std::lround((1 - y) * 255));
      break;
    }
  }
  FromHsv();
}

// color_ is derived from the fields and never read back into them here, so its 8-bit rounding does
// not build up over a drag, and dragging through black keeps hue and saturation.
void ColorPicker::FromHsv() {
  const QColor c = QColor::fromHsvF(static_cast<float>(hue_ / 360.0), static_cast<float>(sat_),
                                    static_cast<float>(val_))
                       .toRgb();
  color_ = Color::RGBA(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                       static_cast<uint8_t>(c.blue()), static_cast<uint8_t>(HasAlpha() ? alpha_ : 255));
  update();
  Report();
}

void ColorPicker::SetColor(Color c) {
  if (c.IsNone()) return;
  Color straight = c.IsRGBA8() ? c : toolkit::FromQColor(toolkit::ToQColor(c));
  if (!HasAlpha()) straight = Color::RGBA(straight.R(), straight.G(), straight.B(), 255);
  color_ = straight;
  // Read after the step that drops alpha, so styles without an alpha bar hold 255.
  alpha_ = straight.A();
  float h = 0, s = 0, v = 0;
  // getHsvF returns a hue of -1 for greys. After hue 120, setting (128, 128, 128) leaves hue_ at
  // 120 with saturation 0. color_ is not rebuilt through FromHsv, so it keeps the exact bytes it
  // was given.
  QColor(straight.R(), straight.G(), straight.B()).getHsvF(&h, &s, &v);
  if (h >= 0) hue_ = h * 360.0;  // greys have no hue: keep the one shown
  if (v > 0) sat_ = s;           // black has no saturation either
  val_ = v;
  update();
  // There is no test for an unchanged colour, so a callback must not call SetColor unconditionally
  // or it would recurse.
  Report();
}

void ColorPicker::Report() {
  if (onChanged_) onChanged_(color_);
}

}  // namespace quenlark::ui::widgets
