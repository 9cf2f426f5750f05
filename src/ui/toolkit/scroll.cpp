/*
 * Builds a frameless scroll area that takes ownership of the content given.
 */
#include "ui/toolkit/scroll.h"

namespace quenlark::ui::toolkit {

QScrollArea* NewVScroll(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  // Otherwise content would keep its own width, with no bar to reach the overflow.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setFrameShape(QFrame::NoFrame);
  if (content) area->setWidget(content);
  return area;
}

}  // namespace quenlark::ui::toolkit
