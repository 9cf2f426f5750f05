#include "ui/sound_board/progress_frames.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::sound_board {

namespace {

// Keeps the bar's width in step with its button's, and the bar with the latest value when the
// width changes, since reports within a pixel of the old width woke nobody.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QObject* parent, std::shared_ptr<PacedProgress> bar) : QObject(parent), bar_(std::move(bar)) {}
  // A button reused for another sound follows that sound's bar.
  void Follow(std::shared_ptr<PacedProgress> bar) { bar_ = std::move(bar); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Resize) return false;
    const float width = static_cast<float>(static_cast<QResizeEvent*>(e)->size().width());
    bar_->width.store(width, std::memory_order_relaxed);
    const float value = bar_->pendingProgress.load();
    bar_->reportedPixel.store(ProgressFrames::PixelOf(value, width));
    if (bar_->button) bar_->button->SetProgress(value);
    return false;
  }

 private:
  std::shared_ptr<PacedProgress> bar_;
};

}  // namespace

ProgressFrames::ProgressFrames() { clock_.start(); }

ProgressFrames::~ProgressFrames() {
  // Parented to the application, so one left over at exit goes with it.
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    delete timer_.data();
  } else {
    toolkit::RunOnUiThread([t = timer_] { delete t.data(); });
  }
}

double ProgressFrames::PositionOf(float progress, float width) {
  if (!(progress >= 0.0f)) progress = 0.0f;
  if (progress > 1.0f) progress = 1.0f;
  return static_cast<double>(width) * progress;
}

int ProgressFrames::PixelOf(float progress, float width) {
  return static_cast<int>(std::lround(PositionOf(progress, width)));
}

void ProgressFrames::Report(PacedProgress& bar, float progress) {
  bar.pendingProgress.store(progress);
  const int pixel = PixelOf(progress, bar.width.load(std::memory_order_relaxed));
  if (bar.reportedPixel.exchange(pixel) == pixel) return;  // the bar would not move
  if (bar.progressDirty.exchange(true)) return;             // already waits for the frame
  if (scheduled_.exchange(true)) return;                    // the frame is on its way
  toolkit::RunOnUiThread([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->posted();
  });
}

void ProgressFrames::Track(std::vector<std::shared_ptr<PacedProgress>> bars) {
  for (const auto& bar : bars_) Apply(*bar);
  bars_ = std::move(bars);
}

bool ProgressFrames::Apply(PacedProgress& bar) {
  // Cleared before reading: a value stored after the read marks the button again.
  if (!bar.progressDirty.exchange(false)) return false;
  const float value = bar.pendingProgress.load();
  if (bar.button) bar.button->SetProgress(value);
  return true;
}

void ProgressFrames::Watch(const std::shared_ptr<PacedProgress>& bar) {
  widgets::SoundPanelWidget* button = bar->button.data();
  if (!button) return;
  bar->width.store(static_cast<float>(button->CurrentSize().width()), std::memory_order_relaxed);
  bar->reportedPixel.store(PixelOf(bar->pendingProgress.load(), bar->width.load(std::memory_order_relaxed)));
  for (QObject* child : button->children()) {
    if (auto* watch = dynamic_cast<ResizeWatch*>(child)) {
      watch->Follow(bar);
      return;
    }
  }
  button->installEventFilter(new ResizeWatch(button, bar));
}

void ProgressFrames::Unwatch(PacedProgress& bar) {
  bar.button = nullptr;
  bar.width.store(0, std::memory_order_relaxed);
  bar.reportedPixel.store(0);
}

void ProgressFrames::posted() {
  wakes_.fetch_add(1, std::memory_order_relaxed);
  const int64_t since = clock_.elapsed() - lastFrame_;
  if (lastFrame_ < 0 || since >= kFrameInterval) {
    frame();
  } else {
    arm(static_cast<int>(kFrameInterval - since));
  }
}

void ProgressFrames::arm(int ms) {
  if (!timer_) {
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setSingleShot(true);
    QObject::connect(timer_.data(), &QTimer::timeout, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->wakes_.fetch_add(1, std::memory_order_relaxed);
        self->frame();
      }
    });
  }
  timer_->start(ms);
}

void ProgressFrames::frame() {
  const int64_t now = clock_.elapsed();
  lastFrame_ = now;
  // The pace of the fastest bar that keeps moving: the next frame is due when it has moved
  // a pixel, and takes along whatever the others moved meanwhile.
  double period = -1;
  for (const auto& bar : bars_) {
    if (Apply(*bar)) {
      // Measured in fractions of a pixel: whole pixels counted between frames would make the
      // frames' own pace the bars' pace, and the fastest of several bars would hold the
      // frames at kFrameInterval whatever the bars' speed.
      const double position = PositionOf(bar->pendingProgress.load(), bar->width.load(std::memory_order_relaxed));
      const double moved = position - bar->shownPosition;
      bar->shownPosition = position;
      if (moved > 0 && bar->movedAt >= 0) {
        bar->movedGap = now - bar->movedAt;
        bar->msPerPixel = static_cast<double>(bar->movedGap) / moved;
      } else if (moved < 0) {
        bar->movedGap = -1;  // back to the start: its pace is not known yet
      }
      bar->movedAt = now;
    }
    if (bar->movedGap < 0 || now - bar->movedAt > 2 * bar->movedGap) continue;  // not moving
    if (period < 0 || bar->msPerPixel < period) period = bar->msPerPixel;
  }
  if (period >= 0) {
    arm(static_cast<int>(std::max<double>(kFrameInterval, period)));  // reports need not post
    return;
  }
  // Sleep until a report moves a bar. One that came after the scan found the frame on its
  // way and posted nothing: look again.
  scheduled_.store(false);
  for (const auto& bar : bars_) {
    if (bar->progressDirty.load()) {
      scheduled_.store(true);
      arm(kFrameInterval);
      return;
    }
  }
}

}  // namespace quenlark::ui::sound_board
