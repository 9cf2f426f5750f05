#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/bound_float.h"

class QLabel;
class QSlider;

namespace quenlark::ui::widgets {

struct VolumeWidgetOptions {
  double Volume = 0;     // the start value
  double MinVolume = 0;  // the slider's range
  double MaxVolume = 1;
  // Changes truncated to one decimal, only those away from the starting volume (see VolumeWidget).
  std::function<void(double)> OnChanged;
};

// A slider in steps of 0.1 with the value beside it, both bound to one shared value. Every
// change of the value is handled on the UI thread: Text follows it ("%.1f"), and OnChanged
// receives it truncated to one decimal unless that equals the starting volume (truncated the
// same way), however often other values were reported before.
class VolumeWidget : public QWidget {
 public:
  ~VolumeWidget() override;

  // The bound value with one decimal, rounded to the nearest tenth; read by the forms on save.
  std::string Text;

  // The bound value truncated towards zero to one decimal.
  double GetVolume() const;
  // Sets the bound value; slider, label, Text and OnChanged follow once the UI thread runs.
  void SetVolume(double volume);

  QSlider* Slider() const { return slider; }
  QLabel* Label() const { return label; }
  const std::shared_ptr<BoundFloat>& Binding() const { return volumeBinding; }

 private:
  friend VolumeWidget* NewVolumeWidget(const VolumeWidgetOptions& options);
  explicit VolumeWidget(const VolumeWidgetOptions& options);
  void onVolumeChanged();

  QSlider* slider = nullptr;
  std::shared_ptr<BoundFloat> volumeBinding;
  QLabel* label = nullptr;
  std::function<void(double)> onChanged;
  bool initialized = false;
  double initialVolume = 0;
  bool syncingSlider = false;
  std::vector<BoundFloat::ListenerID> listeners;
};

// Builds the widget (no parent; the layout it is placed in takes it).
VolumeWidget* NewVolumeWidget(const VolumeWidgetOptions& options);

// trunc(v * 10) / 10: 0.79 gives 0.7, -0.35 gives -0.3.
double TruncateToTenth(double v);

}  // namespace quenlark::ui::widgets
