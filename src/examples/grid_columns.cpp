/*
 * Maps a width to a column count and reports window size changes from a polling worker, with
 * atomics carrying the size over from the UI thread.
 */
#include "examples/grid_columns.h"

#include <QEvent>
#include <QWidget>
#include <chrono>

namespace quenlark::examples {

int ColumnsForWidth(int width) {
  if (width < 300) return 1;
  if (width < 600) return 2;
  if (width < 900) return 3;
  if (width < 1200) return 4;
  return 5;
}

CanvasSizePoller::CanvasSizePoller(QWidget* window, std::function<void(QSize)> onChange)
    : width_(window->width()), height_(window->height()), onChange_(std::move(onChange)) {
  window->installEventFilter(this);
  poll_.Submit([this, last = window->size()](const core::BackgroundTasks::Ticket& t) mutable {
    // Several resizes within one 80 ms wait lead to at most one call.
    while (!t.WaitSuperseded(std::chrono::milliseconds(80))) {
      const QSize now(width_.load(), height_.load());
      if (now == last) continue;
      last = now;
      onChange_(now);
    }
  });
}

// Waits for the worker, so onChange must not block on the thread that destroys the poller.
CanvasSizePoller::~CanvasSizePoller() { poll_.Shutdown(); }

bool CanvasSizePoller::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    auto* w = static_cast<QWidget*>(watched);
    width_.store(w->width());
    height_.store(w->height());
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quenlark::examples
