#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::ui::sound_board {

// One sound's progress on its way to its button's bar: the latest value reported and how the
// bar has been moving.
struct PacedProgress {
  QPointer<widgets::SoundPanelWidget> button;  // dereferenced on the UI thread only
  std::atomic<float> pendingProgress{0};
  std::atomic<bool> progressDirty{false};  // a value waits for the next frame
  std::atomic<float> width{0};             // of the button, set on the UI thread
  std::atomic<int> reportedPixel{0};       // the bar's width for the last value reported
  // UI thread: how the bar has been moving, to choose when the next frame is due.
  double shownPosition = 0;  // in pixels, at the last frame that applied a value
  int64_t movedAt = -1;      // ms of the last frame that moved it
  int64_t movedGap = -1;     // ms between its last two forward moves; -1: not moving
  double msPerPixel = -1;    // over that gap
};

// The progress values waiting for the next frame and the UI-thread timer that applies them.
// Shared with the tasks it posts, and the timer holds it only weakly, so it may go with the
// grid on any thread. Reports take no lock: the playback threads wake together, and a lock
// between them would put them to sleep on each other.
//
// A report wakes the UI thread only when its value moves the bar by a pixel (a 60 s sound on
// a 300 px bar does so every 200 ms, against 40 reports in between). While bars keep moving
// the timer sleeps until the fastest of them is due to move its next pixel (at most one frame
// per kFrameInterval) and the reports post nothing; when none moves, the first pixel change
// posts the frame.
class ProgressFrames : public std::enable_shared_from_this<ProgressFrames> {
 public:
  static constexpr int kFrameInterval = 16;  // ms, about the display's rate

  ProgressFrames();
  ~ProgressFrames();

  // The bar's width in pixels for a value, and in whole pixels as the button draws it.
  static double PositionOf(float progress, float width);
  static int PixelOf(float progress, float width);

  // Any thread.
  void Report(PacedProgress& bar, float progress);

  // Bumped whenever the buttons change, so that reporters find theirs again.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  void Bump() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // UI thread: the bars of the grid, new or grown (their buttons are watched as they are
  // made); what waits for the bars tracked before is applied now.
  void Track(std::vector<std::shared_ptr<PacedProgress>> bars);
  // UI thread; whether a value was waiting.
  static bool Apply(PacedProgress& bar);
  // UI thread: the bar's button was just made; its width is followed from now on.
  static void Watch(const std::shared_ptr<PacedProgress>& bar);
  // UI thread: the bar's button goes; reports for it wake nobody until it has another.
  static void Unwatch(PacedProgress& bar);

  // Times the UI thread woke for progress (a posted frame or a timer tick).
  uint64_t Wakes() const { return wakes_.load(std::memory_order_relaxed); }

 private:
  // UI thread, posted by a report: the frame now, or when a frame has passed since the last.
  void posted();
  void arm(int ms);
  void frame();

  std::atomic<bool> scheduled_{false};  // a frame is posted or the timer armed
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> wakes_{0};
  std::vector<std::shared_ptr<PacedProgress>> bars_;  // UI thread only
  QPointer<QTimer> timer_;                            // UI thread only
  QElapsedTimer clock_;                               // UI thread only
  int64_t lastFrame_ = -1;                            // UI thread only
};

}  // namespace quenlark::ui::sound_board
