/*
 * Turns mouse presses on a text widget into separate left and right click handlers, and offers a
 * small context menu for use with them. A press is converted to window coordinates in
 * mousePressEvent and then passed to MouseDown, which picks the handler.
 */
#include "examples/right_clickable_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include "examples/console.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

RightClickableLabel::RightClickableLabel(std::string text, Handler onRightClick, Handler onLeftClick,
                                         QWidget* parent)
    : QWidget(parent), Text(std::move(text)), OnRightClick(std::move(onRightClick)),
      OnLeftClick(std::move(onLeftClick)) {
  // Reads the member Text, since the parameter text has already been moved from.
  _textCanvas = new QLabel(QString::fromStdString(Text), this);
  // Black whatever the theme: the text sits on the list's own row colour.
  QPalette pal = _textCanvas->palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  pal.setColor(QPalette::Text, Qt::black);
  _textCanvas->setPalette(pal);
  // A style sheet set higher up can override the palette, so the colour is set in both ways.
  _textCanvas->setStyleSheet(QStringLiteral("color: #000000;"));
  QFont f = _textCanvas->font();
  f.setPointSizeF(ui::toolkit::TextSize());
  _textCanvas->setFont(f);
  // Presses land on this widget, not on the text inside it.
  _textCanvas->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_textCanvas);
}

void RightClickableLabel::Refresh() {
  if (_textCanvas) {
    _textCanvas->setText(QString::fromStdString(Text));
    _textCanvas->update();
  }
  update();
}

void RightClickableLabel::MouseDown(Qt::MouseButton button, QPointF absolutePos) {
  // A button without a handler, or any other button, does nothing.
  if (button == Qt::RightButton && OnRightClick) {
    OnRightClick(absolutePos);
  } else if (button == Qt::LeftButton && OnLeftClick) {
    OnLeftClick(absolutePos);
  }
}

void RightClickableLabel::mousePressEvent(QMouseEvent* e) {
  // For a label at (20, 50) in its window, a press at (3, 4) inside it is reported as (23, 54).
  const QPointF inWindow = mapTo(window(), e->position().toPoint());
  MouseDown(e->button(), inWindow);
  // Accepting the event keeps it from passing on to the parent widget, even when no handler ran.
  e->accept();
}

RightClickableLabel* NewRightClickableLabel(std::string text, RightClickableLabel::Handler onRightClick,
                                            RightClickableLabel::Handler onLeftClick) {
  return new RightClickableLabel(std::move(text), std::move(onRightClick), std::move(onLeftClick));
}

// When pos comes from a RightClickableLabel handler, canvas should be the window, because that is
// what those positions are measured from. With a null canvas, pos is taken as a screen position.
QMenu* showContextMenuAtPosition(QWidget* canvas, const std::string& item, QPointF pos) {
  auto* menu = new QMenu(canvas);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* open = menu->addAction(QString::fromStdString("Open " + item));
  QObject::connect(open, &QAction::triggered, [item] { PrintLine("Open clicked: " + item); });
  QAction* del = menu->addAction(QStringLiteral("Delete"));
  QObject::connect(del, &QAction::triggered, [item] { PrintLine("Delete clicked: " + item); });
  // popup returns at once, which is why the actions hold their own copy of item.
  menu->popup(canvas ? canvas->mapToGlobal(pos.toPoint()) : pos.toPoint());
  return menu;
}

}  // namespace quenlark::examples
