#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "core/color.h"
#include "ui/toolkit/background_tasks.h"

#include <QVariantAnimation>

namespace quenlark::examples {

struct SoundProgressBarOptions {
  Color BackgroundColor;  // none: (60, 60, 60, 255)
  Color ProgressColor;    // none: (220, 50, 50, 255)
  std::function<void()> OnComplete;
  float Height = 0;  // 0 or less: 8
};

// A thin horizontal progress bar that follows values set from outside (jumps of more than 0.1
// are eased over 150 ms) or runs by itself over a time span, updated every 16 ms, and calls
// OnComplete when such a run reaches its end.
class SoundProgressBar : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SoundProgressBar(const SoundProgressBarOptions& options, QWidget* parent = nullptr);
  ~SoundProgressBar() override;

  void SetProgress(float value);
  void PlayWithDuration(std::chrono::nanoseconds d);
  void Stop();
  void Pause();
  void Resume();
  bool IsPlaying() const { return isPlaying; }
  float GetProgress() const { return progressValue; }
  void SetProgressColor(Color c);
  void SetBackgroundColor(Color c);

  QSize MinSize() const;
  // The widget takes the width and always its own height.
  void Resize(QSize size);

  // Inspection.
  float AnimatedValue() const { return animatedValue; }
  bool IsAnimating() const { return animation != nullptr; }
  float BarHeight() const { return height; }
  QWidget* Bar() const { return progressBar; }
  QWidget* Background() const { return background; }

  // The time source of runs (the steady clock unless replaced, e.g. by a test).
  void SetClock(Clock clock) { now_ = std::move(clock); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return MinSize(); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void setupComponents();
  void layoutParts();
  void updateProgressBar();
  void animateToValue(float target);
  void stopAnimation();
  void startRun(std::chrono::steady_clock::time_point start);
  // Ends the run's ticker; what it posted and has not landed yet is dropped.
  void endRun();

  QWidget* container = nullptr;
  QWidget* background = nullptr;
  QWidget* progressBar = nullptr;
  float progressValue = 0;
  float animatedValue = 0;
  QPointer<QVariantAnimation> animation;
  std::chrono::nanoseconds soundDuration{0};
  std::chrono::steady_clock::time_point startTime;
  bool isPlaying = false;
  std::function<void()> onComplete;
  Color backgroundColor;
  Color progressColor;
  float height;
  Clock now_;
  // The 16 ms ticker of the current run; last, so that it ends first.
  ui::toolkit::BackgroundTasks ticker_{"progress bar", 2};
};

SoundProgressBar* NewSoundProgressBar(const SoundProgressBarOptions& options);

}  // namespace quenlark::examples
