#pragma once

#include <QPixmap>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace quenlark::ui::widgets {

// A slider that leaves the mouse wheel to whatever scrolls around it: sliders sit on the
// board's buttons, and scrolling the board must not move their volumes on the way. It
// still follows drags, clicks and, with the focus, the keyboard.
//
// It draws itself once per look (size, value, state, palette, style) into a picture and then
// only copies from it: the progress bar under it repaints a strip of the slider with every
// pixel it grows, and the style's drawing costs more than the rest of such a repaint. The
// picture is shared through Qt's pixmap cache with the sliders of the same look.
class ScrollPassingSlider final : public QSlider {
 public:
  using QSlider::QSlider;
  // The picture last drawn from (tests).
  QPixmap Drawn() const { return picture_; }

 protected:
  void wheelEvent(QWheelEvent* e) override { e->ignore(); }
  void paintEvent(QPaintEvent* e) override;

 private:
  bool SameLook(const QStyleOptionSlider& opt, qreal dpr) const;

  QPixmap picture_;
  QStyleOptionSlider drawn_;  // the look picture_ shows
  const QStyle* drawnStyle_ = nullptr;
};

}  // namespace quenlark::ui::widgets
