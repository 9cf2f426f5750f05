/*
 * Draws a horizontal bar from plain child widgets, the filled part being as wide as a fraction of
 * the whole, and moves that fraction in two ways. Values set from outside go through SetProgress,
 * which jumps to them or starts a short QVariantAnimation. Timed runs go through startRun, whose
 * ticker measures elapsed time and posts each step back to the widget. Both ways end in
 * updateProgressBar, which turns animatedValue into pixels; progressValue holds the target while
 * animatedValue is still on its way to it.
 */
#include "examples/sound_progress_bar.h"

#include <QEasingCurve>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/background_tasks.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::examples {

namespace tk = ui::toolkit;

namespace {

void Fill(QWidget* w, Color c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, tk::ToQColor(c));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  w->update();
}

}  // namespace

SoundProgressBar::SoundProgressBar(const SoundProgressBarOptions& options, QWidget* parent)
    : QWidget(parent),
      onComplete(options.OnComplete),
      backgroundColor(options.BackgroundColor ? options.BackgroundColor : Color::RGBA(60, 60, 60, 255)),
      progressColor(options.ProgressColor ? options.ProgressColor : Color::RGBA(220, 50, 50, 255)),
      height(options.Height > 0 ? options.Height : 8),
      now_([] { return std::chrono::steady_clock::now(); }) {
  setupComponents();
}

// Ends both sources of change, the easing and the ticker, before the base class destroys the child
// widgets they write to.
SoundProgressBar::~SoundProgressBar() {
  stopAnimation();
  endRun();
}

void SoundProgressBar::setupComponents() {
  container = new QWidget(this);
  background = new QWidget(container);
  // The bar's layer has no layout: the bar keeps its own size at the left edge.
  auto* layer = new QWidget(container);
  layer->setObjectName(QStringLiteral("layer"));
  progressBar = new QWidget(layer);
  Fill(background, backgroundColor);
  Fill(progressBar, progressColor);
  progressBar->setGeometry(0, 0, 0, static_cast<int>(std::lround(height)));
  setFixedHeight(static_cast<int>(std::lround(height)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SoundProgressBar::MinSize() const { return {100, static_cast<int>(std::lround(height))}; }

QSize SoundProgressBar::sizeHint() const { return MinSize(); }

void SoundProgressBar::Resize(QSize size) {
  resize(size.width(), static_cast<int>(std::lround(height)));
  layoutParts();  // a hidden widget gets no resize event until shown
}

void SoundProgressBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutParts();
}

void SoundProgressBar::layoutParts() {
  const QSize s(width(), static_cast<int>(std::lround(height)));
  container->setGeometry(QRect(QPoint(0, 0), s));
  background->setGeometry(QRect(QPoint(0, 0), s));
  if (auto* layer = container->findChild<QWidget*>(QStringLiteral("layer"))) layer->setGeometry(QRect(QPoint(0, 0), s));
  updateProgressBar();
}

void SoundProgressBar::updateProgressBar() {
  // Rounds to the nearest pixel: a container 205 wide at 0.5 gives 102.5, so the bar becomes 103
  // wide.
  const int w = static_cast<int>(std::lround(container->width() * static_cast<double>(animatedValue)));
  progressBar->setGeometry(0, 0, w, static_cast<int>(std::lround(height)));
  progressBar->update();
}

void SoundProgressBar::stopAnimation() {
  if (animation) {
    animation->stop();
    // stop() ahead of the natural end does not emit finished, so the handler that disposes of a
    // completed animation does not run and the object is deleted here.
    delete animation.data();
  }
  animation = nullptr;
}

void SoundProgressBar::SetProgress(float value) {
  value = std::clamp(value, 0.0f, 1.0f);
  progressValue = value;
  // The distance is measured from what is drawn, not from the last target. With 0.30 drawn, 0.35
  // is shown at once and 0.50 is eased.
  if (std::abs(value - animatedValue) > 0.1f) {
    animateToValue(value);
    return;
  }
  // An easing still under way would overwrite animatedValue on its next frame, so it has to end
  // before the small step is applied.
  stopAnimation();
  animatedValue = value;
  updateProgressBar();
}

void SoundProgressBar::animateToValue(float target) {
  stopAnimation();
  const float start = animatedValue;
  auto* anim = new QVariantAnimation(this);
  // The animation yields only the eased fraction, and the handler maps it onto the span: from 0.2
  // to 0.8, a fraction of 0.5 draws 0.5.
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  anim->setDuration(150);
  anim->setEasingCurve(QEasingCurve::OutQuad);
  anim->setLoopCount(1);
  connect(anim, &QVariantAnimation::valueChanged, this, [this, start, target](const QVariant& v) {
    const float f = static_cast<float>(v.toDouble());
    animatedValue = start + (target - start) * f;
    updateProgressBar();
  });
  connect(anim, &QVariantAnimation::finished, this, [this, anim] {
    // Only the animation still on record clears the pointer. It is deleted later because it is
    // still emitting its own signal here.
    if (animation == anim) {
      animation = nullptr;
      anim->deleteLater();
    }
  });
  animation = anim;
  anim->start();
}

// The start may lie in the past, as it does for Resume. The loop gets copies of start, duration
// and clock, so it reads no field of the widget outside the posted functions.
void SoundProgressBar::startRun(std::chrono::steady_clock::time_point start) {
  startTime = start;
  isPlaying = true;
  const auto duration = soundDuration;
  QPointer<SoundProgressBar> self(this);
  auto now = now_;
  // A newer run, Stop or Pause supersedes this one: its ticker ends and what it posted is dropped.
  ticker_.Run([self, start, duration, now](const tk::BackgroundTasks::Ticket& t) {
    auto post = [&t, self](std::function<void(SoundProgressBar&)> fn) {
      t.Post([self, fn = std::move(fn)] {
        if (self) fn(*self);
      });
    };
    // Ticks are paced by the real steady clock even if SetClock has replaced the one that measures
    // progress. Adding fixed steps to next keeps late wake-ups from accumulating.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      next += std::chrono::milliseconds(16);
      if (t.WaitSupersededUntil(next)) return;
      const double elapsed = std::chrono::duration<double>(now() - start).count();
      const double total = std::chrono::duration<double>(duration).count();
      // 0.5 s into a 2 s run gives 0.25. A duration of zero or less counts as complete at the
      // first tick.
      const double progress = total > 0 ? elapsed / total : 1.0;
      if (progress >= 1) break;
      post([p = static_cast<float>(progress)](SoundProgressBar& bar) {
        bar.stopAnimation();
        bar.progressValue = bar.animatedValue = p;
        bar.updateProgressBar();
      });
    }
    post([](SoundProgressBar& bar) {
      bar.stopAnimation();
      bar.progressValue = bar.animatedValue = 1;
      bar.updateProgressBar();
      bar.isPlaying = false;
      bar.ticker_.Supersede();  // the run is over; its ticker is ending by itself
      // Comes last, so a handler that calls PlayWithDuration finds the old run closed and its new
      // run is not superseded by the line above.
      if (bar.onComplete) bar.onComplete();
    });
  });
}

void SoundProgressBar::endRun() { ticker_.Supersede(); }

void SoundProgressBar::PlayWithDuration(std::chrono::nanoseconds d) {
  // A running bar drops to 0 first; an idle one keeps its drawn width until the first tick.
  if (isPlaying) Stop();
  soundDuration = d;
  startRun(now_());
}

void SoundProgressBar::Stop() {
  stopAnimation();
  endRun();
  isPlaying = false;
  progressValue = animatedValue = 0;
  updateProgressBar();
}

// Unlike Stop, keeps progressValue, from which Resume works out where to go on.
void SoundProgressBar::Pause() {
  endRun();
  isPlaying = false;
}

void SoundProgressBar::Resume() {
  if (isPlaying || progressValue >= 1) return;
  // Started as long ago as the progress made so far took, so the total duration holds.
  const auto done = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::nano>(static_cast<double>(soundDuration.count()) * progressValue));
  // With 8 s in total and progress at 0.25, done is 2 s, so the run appears to have begun 2 s ago
  // and 6 s remain.
  startRun(now_() - done);
}

void SoundProgressBar::SetProgressColor(Color c) {
  progressColor = c;
  Fill(progressBar, c);
}

void SoundProgressBar::SetBackgroundColor(Color c) {
  backgroundColor = c;
  Fill(background, c);
}

// The bar has no parent yet, so the caller owns it until a parent or layout takes it over.
SoundProgressBar* NewSoundProgressBar(const SoundProgressBarOptions& options) {
  return new SoundProgressBar(options);
}

}  // namespace quenlark::examples
