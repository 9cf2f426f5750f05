/*
 * Paints a slider from a cached picture and has the style draw a new one when the look changes. A
 * paint first compares the current style option with the one last drawn, then tries Qt's shared
 * pixmap cache under a key spelling out the look, and draws last. Whichever way the picture is
 * obtained, the paint ends by copying the exposed rectangle from it.
 */
#include "ui/widgets/scroll_passing_slider.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>

namespace quenlark::ui::widgets {

namespace {

// Every widget has a palette of its own (and its own cacheKey), most of them alike: the
// colours are the look.
size_t PaletteKey(const QPalette& palette) {
  // Hashes the resolved colours of the three groups, so separately made palettes with equal
  // colours give the same key and their sliders can share a picture.
  size_t h = 0;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      h = qHashMulti(h, palette.color(group, static_cast<QPalette::ColorRole>(role)).rgba());
    }
  }
  return h;
}

}  // namespace

// Compares the palette by cacheKey, which is cheap on every paint. Equal colours under another
// cacheKey count as a change here, but cost just a lookup, since the shared key is built from the
// colours.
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
    // Sliders of one look (most of a board's, at one volume) share one picture.
    const QString key = QStringLiteral("quenlark-slider-%1-%2x%3@%4-%5-%6-%7-%8")
                            .arg(reinterpret_cast<quintptr>(style()))
                            .arg(opt.rect.width())
                            .arg(opt.rect.height())
                            .arg(dpr)
                            .arg(static_cast<int>(opt.state))
                            .arg(PaletteKey(opt.palette))
                            .arg(QStringLiteral("%1.%2.%3.%4.%5.%6.%7.%8.%9")
                                     .arg(static_cast<int>(opt.direction))
                                     .arg(static_cast<int>(opt.subControls))
                                     .arg(static_cast<int>(opt.activeSubControls))
                                     .arg(static_cast<int>(opt.orientation))
                                     .arg(opt.minimum)
                                     .arg(opt.maximum)
                                     .arg(opt.sliderPosition)
                                     .arg(opt.sliderValue)
                                     .arg(opt.upsideDown))
                            .arg(QStringLiteral("%1.%2.%3.%4.%5.%6")
                                     .arg(static_cast<int>(opt.tickPosition))
                                     .arg(opt.tickInterval)
                                     .arg(opt.singleStep)
                                     .arg(opt.pageStep)
                                     .arg(opt.notchTarget)
                                     .arg(static_cast<int>(opt.keyboardModifiers)));
    // A hit fills picture_ directly. The ratio is checked again because the copy below converts
    // coordinates with dpr.
    if (!QPixmapCache::find(key, &picture_) || picture_.devicePixelRatio() != dpr) {
      // Allocated in device pixels: a 100x20 slider at ratio 1.5 gets a 150x30 picture.
      picture_ = QPixmap((QSizeF(size()) * dpr).toSize());
      picture_.setDevicePixelRatio(dpr);
      picture_.fill(Qt::transparent);
      {
        // The inner scope ends this painter before the pixmap is shared with the cache.
        QPainter p(&picture_);
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
      }
      QPixmapCache::insert(key, picture_);
    }
    // Recorded after a cache hit as well as after drawing, so the next paint of this look skips
    // building the key.
    drawn_ = opt;
    drawnStyle_ = style();
  }
  QPainter p(this);
  const QRect r = e->rect();
  // The source rectangle is in device pixels: at ratio 2, a strip at x 40, 10 wide, is read from x
  // 80, 20 wide.
  p.drawPixmap(r, picture_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}

}  // namespace quenlark::ui::widgets
