#pragma once

#include <QObject>
#include <QSize>
#include <atomic>
#include <functional>

#include "core/background_tasks.h"

class QWidget;

namespace quenlark::examples {

// The grids' column rule: below 300 one column, below 600 two, below 900 three, below 1200
// four, else five.
int ColumnsForWidth(int width);

// Watches a window's size from a worker thread every 80 ms and calls onChange there with the
// new size whenever width or height differs from the last one seen (starting from the size at
// construction). The size itself is recorded on the UI thread, so the worker reads nothing of
// the widget. Stops when destroyed.
class CanvasSizePoller : public QObject {
 public:
  CanvasSizePoller(QWidget* window, std::function<void(QSize)> onChange);
  ~CanvasSizePoller() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::atomic<int> width_;
  std::atomic<int> height_;
  std::function<void(QSize)> onChange_;
  // The poll borrows this object, so it is waited for without a bound; it stops at once.
  core::BackgroundTasks poll_{"canvas size poll", 1, core::BackgroundTasks::kNoBound};
};

}  // namespace quenlark::examples
