#include "examples/app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quenlark::examples {

namespace {

// Ends the loop once the watched window has really gone: a close that the window refused
// leaves it shown.
class QuitOnClose final : public QObject {
 public:
  explicit QuitOnClose(QWidget* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == window_ && e->type() == QEvent::Close) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Not queued: a quit left in the queue would end the next demonstration's loop.
            if (window_ && !window_->isVisible()) QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

std::shared_ptr<ui::toolkit::Application> ExampleApp() { return ui::toolkit::NewApplication("com.quenlark.examples"); }

void RunUntilClosed(ui::toolkit::Application& app, QWidget* window) {
  QPointer<QWidget> alive = window;
  // A child of the window: it goes with the window if the window is deleted on close.
  QPointer<QuitOnClose> watcher = new QuitOnClose(window);
  window->installEventFilter(watcher);
  window->show();
  app.Run();
  if (alive && watcher) alive->removeEventFilter(watcher);
  delete watcher.data();
}

}  // namespace quenlark::examples
