/*
 * Shows a sound progress bar that can be run for a fixed time by a button or set by hand with a
 * slider. The buttons and the slider act on the same bar, and the slider gives way while the bar
 * is playing. The bar is the context object of the three connections, so Qt drops them when it is
 * destroyed.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <memory>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/sound_progress_bar.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

void ProgressBarExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Sound Progress Bar Demo"));

  // Designated initialisers have to follow the order in which the fields are declared, so keep
  // this order when adding one.
  SoundProgressBar* bar = NewSoundProgressBar({
      .BackgroundColor = Color::RGBA(40, 40, 40, 255),
      .ProgressColor = Color::RGBA(220, 50, 50, 255),
      .OnComplete = [] { PrintErrLine("Sound completed!"); },
      .Height = 12,
  });
  auto* play = new QPushButton(QStringLiteral("Play (5s sound)"));
  auto* stop = new QPushButton(QStringLiteral("Stop"));
  QObject::connect(play, &QPushButton::clicked, bar, [bar] { bar->PlayWithDuration(std::chrono::seconds(5)); });
  QObject::connect(stop, &QPushButton::clicked, bar, [bar] { bar->Stop(); });
  // 0 to 1 in steps of 0.01.
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setSingleStep(1);
  QObject::connect(slider, &QSlider::valueChanged, bar, [bar](int v) {
    // The slider works in whole hundredths, so 37 becomes 0.37. Moves made during playback are
    // dropped, not applied later.
    if (!bar->IsPlaying()) bar->SetProgress(static_cast<float>(v) / 100.0f);
  });

  const int pad = static_cast<int>(ui::toolkit::Padding());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(pad, pad, pad, pad);
  layout->addWidget(new QLabel(QStringLiteral("Sound Progress Bar Demo")));
  // The extra frame gives the bar a second ring of padding inside the window's own margin.
  auto* barFrame = new QWidget;
  auto* barLayout = new QVBoxLayout(barFrame);
  barLayout->setContentsMargins(pad, pad, pad, pad);
  barLayout->addWidget(bar);
  layout->addWidget(barFrame);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(play);
  buttons->addWidget(stop);
  layout->addLayout(buttons);
  layout->addWidget(new QLabel(QStringLiteral("Manual control (when not playing):")));
  layout->addWidget(slider);
  layout->addStretch(1);
  window->resize(400, 200);
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
