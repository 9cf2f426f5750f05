/*
 * Ties a slider, a label and Text to one BoundFloat. A user's move writes a tenth of the tick into
 * the binding; one listener then brings slider and label to the value, and a second refreshes Text
 * and reports the truncated value to onChanged. syncingSlider keeps the slider's signal from
 * writing back, and initialized holds back reports during construction.
 */
#include "ui/widgets/volumen_widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <cmath>

#include <fmt/format.h>

#include "logger/logger.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/scroll_passing_slider.h"

namespace quenlark::ui::widgets {
namespace {

std::string OneDecimal(double v) { return fmt::format("{:.1f}", v); }

}  // namespace

double TruncateToTenth(double v) { return std::trunc(v * 10) / 10; }

VolumeWidget* NewVolumeWidget(const VolumeWidgetOptions& options) { return new VolumeWidget(options); }

VolumeWidget::VolumeWidget(const VolumeWidgetOptions& options) : QWidget(nullptr) {
  logger::Debug("Creating volume widget", "minVolume", options.MinVolume, "maxVolume", options.MaxVolume,
                "initialVolume", options.Volume);

  volumeBinding = BoundFloat::New();
  slider = new ScrollPassingSlider(Qt::Horizontal, this);
  // Ticks of 0.1 inside the range.
  const int lo = static_cast<int>(std::ceil(options.MinVolume * 10 - 1e-9));
  // The 1e-9 keeps a product just off a whole number on its tick: 6.9999999999 still gives 7.
  // Bounds between ticks shrink inwards, so -0.35 to 0.35 becomes -3 to 3.
  const int hi = static_cast<int>(std::floor(options.MaxVolume * 10 + 1e-9));
  // A range holding no tick, such as 0.42 to 0.48 (lo 5, hi 4), collapses to the single tick 5.
  slider->setRange(lo, std::max(lo, hi));
  slider->setSingleStep(1);
  slider->setPageStep(1);
  label = new QLabel(this);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const QFontMetrics fm(label->font());
  label->setMinimumWidth(
      std::max(fm.horizontalAdvance(QString::fromStdString(OneDecimal(options.MinVolume))),
               fm.horizontalAdvance(QString::fromStdString(OneDecimal(options.MaxVolume)))) +
      4);

  // The slider writes user moves into the value; moves made to follow the value write nothing.
  QObject::connect(slider, &QSlider::valueChanged, this, [this](int tick) {
    if (!syncingSlider) volumeBinding->Set(tick / 10.0);
  });
  auto followValue = [this] {
    const double v = volumeBinding->Get();
    // setValue emits valueChanged before it returns. Without the flag, a value of 0.73 would move
    // the slider to tick 7 and be overwritten with 0.7.
    syncingSlider = true;
    slider->setValue(static_cast<int>(std::lround(v * 10)));
    syncingSlider = false;
    label->setText(QString::fromStdString(OneDecimal(v)));
  };
  listeners.push_back(volumeBinding->AddListener(followValue));

  Text = OneDecimal(options.Volume);
  onChanged = options.OnChanged;
  initialized = false;
  logger::Debug("VolumeWidget initialized", "initialVolume", options.Volume);

  volumeBinding->Set(options.Volume);
  logger::Debug("Setting initial volume", "volume", options.Volume);
  // Shown at once, before the first notification reaches the UI thread.
  syncingSlider = true;
  slider->setValue(static_cast<int>(std::lround(options.Volume * 10)));
  syncingSlider = false;
  label->setText(QString::fromStdString(Text));

  // Compared truncated, like every reported value: a stored 0.73 shows as 0.7, and 0.7 is then
  // no change of the user's.
  initialVolume = TruncateToTenth(options.Volume);
  listeners.push_back(volumeBinding->AddListener([this] { onVolumeChanged(); }));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(toolkit::Padding()));
  row->addWidget(slider, 1);
  row->addWidget(label);

  initialized = true;
  logger::Debug("VolumeWidget initialization complete", "initialized", initialized);
  logger::Debug("VolumeWidget created successfully", "minVolume", options.MinVolume, "maxVolume",
                options.MaxVolume, "initialVolume", options.Volume);
}

// Binding() shares the value, which may outlive the widget; the listeners capture this and must go
// first.
VolumeWidget::~VolumeWidget() {
  for (auto id : listeners) volumeBinding->RemoveListener(id);
}

double VolumeWidget::GetVolume() const { return TruncateToTenth(volumeBinding->Get()); }

void VolumeWidget::SetVolume(double volume) {
  logger::Debug("Volume set", "volume", volume);
  volumeBinding->Set(volume);
}

void VolumeWidget::onVolumeChanged() {
  const double v = volumeBinding->Get();
  const double rounded = TruncateToTenth(v);
  logger::Debug("Volume changed", "newVolume", rounded, "initialVolume", initialVolume);
  // Text rounds while the callback truncates: 0.79 gives "0.8" here and 0.7 to onChanged.
  Text = OneDecimal(v);
  if (!initialized) {
    logger::Debug("VolumeWidget not initialized, skipping callback");
    return;
  }
  // Exact comparison works because both sides come from TruncateToTenth, so equal tenths are the
  // same double.
  if (onChanged && rounded != initialVolume) {
    logger::Debug("Executing volume change callback", "volume", rounded);
    onChanged(rounded);
  }
}

}  // namespace quenlark::ui::widgets
