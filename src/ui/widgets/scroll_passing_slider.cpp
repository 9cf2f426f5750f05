#include "ui/widgets/scroll_passing_slider.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

namespace quenlark::ui::widgets {

bool ScrollPassingSlider::SameLook(const QStyleOptionSlider& opt, qreal dpr) const {
  const QStyleOptionSlider& d = drawn_;
  return !picture_.isNull() && drawnStyle_ == style() && picture_.devicePixelRatio() == dpr &&
         d.rect == opt.rect && d.state == opt.state && d.direction == opt.direction &&
         d.palette.cacheKey() == opt.palette.cacheKey() && d.subControls == opt.subControls &&
         d.activeSubControls == opt.activeSubControls && d.orientation == opt.orientation &&
         d.minimum == opt.minimum && d.maximum == opt.maximum && d.sliderPosition == opt.sliderPosition &&
         d.sliderValue == opt.sliderValue && d.upsideDown == opt.upsideDown && d.tickPosition == opt.tickPosition &&
         d.tickInterval == opt.tickInterval && d.singleStep == opt.singleStep && d.pageStep == opt.pageStep &&
         d.notchTarget == opt.notchTarget && d.dialWrapping == opt.dialWrapping &&
         d.keyboardModifiers == opt.keyboardModifiers;
}

void ScrollPassingSlider::paintEvent(QPaintEvent* e) {
  // What QSlider's own paintEvent hands the style.
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;

  const qreal dpr = devicePixelRatioF();
  if (!SameLook(opt, dpr)) {
    picture_ = QPixmap((QSizeF(size()) * dpr).toSize());
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    drawn_ = opt;
    drawnStyle_ = style();
  }
  QPainter p(this);
  const QRect r = e->rect();
  p.drawPixmap(r, picture_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}

}  // namespace quenlark::ui::widgets
