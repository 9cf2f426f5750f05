#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QMenu;

namespace quenlark::examples {

// A label that reports presses of the primary and the secondary mouse button separately. The
// position handed to a handler is measured from the top-left corner of the window.
class RightClickableLabel : public QWidget {
  Q_OBJECT

 public:
  using Handler = std::function<void(QPointF)>;

  RightClickableLabel(std::string text, Handler onRightClick, Handler onLeftClick, QWidget* parent = nullptr);

  std::string Text;
  Handler OnRightClick;
  Handler OnLeftClick;

  // Copies Text into the shown text and redraws.
  void Refresh();
  // What a press of button at absolutePos (window coordinates) does.
  void MouseDown(Qt::MouseButton button, QPointF absolutePos);

  QLabel* TextCanvas() const { return _textCanvas; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QLabel* _textCanvas = nullptr;
};

RightClickableLabel* NewRightClickableLabel(std::string text, RightClickableLabel::Handler onRightClick,
                                            RightClickableLabel::Handler onLeftClick);

// Pops up the two-item menu ("Open <item>", "Delete") over canvas with its top-left corner at
// pos (canvas coordinates). The items only print a line on standard output. The menu deletes
// itself once closed; it is returned for callers that want to reach its items.
QMenu* showContextMenuAtPosition(QWidget* canvas, const std::string& item, QPointF pos);

}  // namespace quenlark::examples
