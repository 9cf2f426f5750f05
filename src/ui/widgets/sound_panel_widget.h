#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/color.h"
#include "ui/widgets/float_sized.h"
#include "ui/widgets/svg_icon_widget.h"

class QLabel;
class QSlider;
class QVBoxLayout;

namespace quenlark::ui::toolkit {
class CanvasImage;
}

namespace quenlark::ui::widgets {

class SoundPanelWidget;

struct SoundPanelWidgetOptions {
  std::string BackgroundImagePath;  // drawn stretched over the whole panel
  // That picture decoded already, shared; none: the one whoever holds it decoded, else read
  // from the file at the size it is drawn at. Raster pictures only.
  std::shared_ptr<const QImage> BackgroundPicture;
  // Read on a worker rather than when first drawn: until it comes the panel shows its other
  // layers (a grid scrolled fast paints whole frames without waiting for pictures).
  bool PictureReadLater = false;
  Color BackgroundColor;            // fill of a bottom layer; none: no such layer
  Color ProgressColor;
  Color TextColor;    // the texts and the tint of the icons
  Color BorderColor;  // the one-pixel frame
  std::string SoundName;
  std::string BottomRightText;
  std::string BottomLeftText;
  std::function<void(SoundPanelWidget*)> OnTap;
  std::function<void()> OnRightTap;
  bool LoopIcon = false;
  bool MultiShootIcon = false;
  double InitialVolume = 0;  // 0 to 1
  std::function<void(double)> OnVolumeChanged;
};

namespace detail {
class ColorLayer;
class TextLayer;
}  // namespace detail

// The button of one sound: a card of proportion 8:5 (height 0.625 x width) with the waveform
// picture, a progress bar over it, the name, an information line, the loop, multi-shot and
// state icons and a volume slider. A primary click (press and release) calls OnTap, a
// secondary press calls OnRightTap, and every slider change reaches OnVolumeChanged.
class SoundPanelWidget : public QWidget, public FloatSized {
 public:
  static constexpr float kHeightPerWidth = 0.625f;
  ~SoundPanelWidget() override;

  // The panel shows another sound, as if built from options (a grid reuses the panels of
  // cells out of sight): texts, colours, picture, icons, callbacks, stopped with an empty bar.
  // The slider takes InitialVolume without calling OnVolumeChanged.
  void Reuse(const SoundPanelWidgetOptions& options);

  void Play();
  void Pause();
  void Stop();
  // Clamped to 0..1; the bar covers that fraction of the width.
  void SetProgress(float value);
  void SetProgressColor(Color c);
  // A colour fills (and shows) the bottom layer, making it when missing; none hides it.
  void SetBackgroundColor(Color c);
  void SetBottomRightText(const std::string& text);
  void SetBottomLeftText(const std::string& text);
  double GetCurrentVolume() const { return currentVolume_; }

  // FloatSized: the requested height is ignored; the panel is always 0.625 x width high.
  void Resize(QSizeF size) override;
  QSizeF MinSize() const override;
  float HeightForWidth(float w) const override { return 0.625f * w; }

  // Called on a primary tap; the pointing-hand cursor shows while it is set.
  std::function<void(SoundPanelWidget*)> OnTap;
  // Called on a secondary-button press.
  std::function<void()> OnRightTap;

  void Tapped();
  Qt::CursorShape Cursor() const;
  // A press on the panel or its slider is under way: what it shows must stay until the release.
  bool Pressed() const;

  // Inspection, mostly for tests and the panel's own layout.
  QSizeF CurrentSize() const { return size_; }
  float ProgressValue() const { return progressValue_; }
  QSizeF ProgressBarSize() const { return progressSize_; }
  float NameTextSize() const { return nameSize_; }
  float SecondaryTextSize() const { return secondarySize_; }
  float LastMeasuredWidth() const { return lastMeasuredWidth_; }
  // Bottom to top: [background,] picture, progress layer, content, border.
  std::vector<QWidget*> Layers() const;
  QWidget* BackgroundLayer() const;
  SVGIconWidget* PlayIcon() const { return mediaPlayIcon_.get(); }
  SVGIconWidget* PauseIcon() const { return mediaPauseIcon_.get(); }
  SVGIconWidget* StopIcon() const { return mediaStopIcon_.get(); }
  SVGIconWidget* LoopIconWidget() const { return mediaLoopIcon_.get(); }
  SVGIconWidget* MultiShootIconWidget() const { return mediaMultiShootIcon_.get(); }
  QSlider* VolumeSlider() const { return volumeSlider_; }
  // The whole decoded waveform picture when one was handed over or held by others, shared
  // with every panel of the same file; null when there is none or it is read at its size.
  const QImage* BackgroundPicture() const;
  // The picture as last drawn at the panel's size and pixel ratio, and its copy under the
  // progress fill; shared by the panels that draw the same picture at the same size.
  QPixmap DrawnPicture() const;
  QPixmap DrawnCoveredPicture() const;
  QString SoundNameText() const;
  QString BottomRightTextShown() const;
  QString BottomLeftTextShown() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  friend SoundPanelWidget* NewSoundPanelWidget(const SoundPanelWidgetOptions& options, QWidget* parent);
  SoundPanelWidget(const SoundPanelWidgetOptions& options, QWidget* parent);
  void SetupComponents(const SoundPanelWidgetOptions& options);
  QWidget* BuildContent(const SoundPanelWidgetOptions& options);
  void ApplyTypography(float width);
  void UpdateProgressBar();
  void LayoutLayers();
  void RestackLayers();
  void OnSliderChanged(int value);
  void ShowState(SVGIconWidget* shown, const char* message);

  detail::ColorLayer* background_ = nullptr;
  toolkit::CanvasImage* backgroundImage_ = nullptr;
  detail::ColorLayer* progressBar_ = nullptr;
  QWidget* progressLayer_ = nullptr;
  detail::TextLayer* soundName_ = nullptr;
  detail::TextLayer* bottomLeftText_ = nullptr;
  detail::TextLayer* bottomRightText_ = nullptr;
  detail::ColorLayer* border_ = nullptr;
  std::string originalSoundName_;
  std::string originalBottomLeft_;
  std::string originalBottomRight_;
  float lastMeasuredWidth_ = 0;
  std::unique_ptr<SVGIconWidget> mediaPlayIcon_;
  std::unique_ptr<SVGIconWidget> mediaPauseIcon_;
  std::unique_ptr<SVGIconWidget> mediaLoopIcon_;
  std::unique_ptr<SVGIconWidget> mediaMultiShootIcon_;
  std::unique_ptr<SVGIconWidget> mediaStopIcon_;
  float progressValue_ = 0;
  Color progressColor_;
  Color textColor_;
  Color borderColor_;
  QWidget* container_ = nullptr;  // the content layer (the padded layout)
  QWidget* rightTopContainer_ = nullptr;
  bool loopIcon_ = false;
  QSlider* volumeSlider_ = nullptr;
  std::function<void(double)> onVolumeChanged_;
  double currentVolume_ = 0;
  double initialVolume_ = 0;

  QSizeF size_;          // exact size, 0 x 0 until the first Resize
  QSizeF progressSize_;  // exact size of the progress bar
  float nameSize_ = 0;
  float secondarySize_ = 0;
  bool primaryPressed_ = false;
};

// The plate drawn behind the title and the information lines in that text colour: dark for
// light text, light for dark text, translucent enough to show the waveform and the progress
// fill, opaque enough for 4.5:1.
QColor InfoTextPlate(QColor text);

// Builds a panel (see SoundPanelWidgetOptions), without a parent: the widget it is placed in
// owns it. The slider reaches InitialVolume through a task posted to the UI thread, so
// OnVolumeChanged hears of it once the event loop runs.
// parent: where the panel is made (its parts then take their fonts and palette once);
// hidden until shown, like any child made after its parent was.
SoundPanelWidget* NewSoundPanelWidget(const SoundPanelWidgetOptions& options, QWidget* parent = nullptr);

}  // namespace quenlark::ui::widgets
