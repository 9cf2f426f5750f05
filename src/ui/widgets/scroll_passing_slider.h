#pragma once

#include <QSlider>
#include <QWheelEvent>

namespace quenlark::ui::widgets {

// A slider that leaves the mouse wheel to whatever scrolls around it: sliders sit on the
// board's buttons, and scrolling the board must not move their volumes on the way. It
// still follows drags, clicks and, with the focus, the keyboard.
class ScrollPassingSlider final : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

}  // namespace quenlark::ui::widgets
