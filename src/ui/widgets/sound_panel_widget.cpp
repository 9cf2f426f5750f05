#include "ui/widgets/sound_panel_widget.h"

#include <fmt/format.h>

#include <QFocusEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStaticText>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "logger/logger.h"
#include "ui/color_utils/color_utils.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/canvas_image.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/shared_pictures.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/scroll_passing_slider.h"

namespace quenlark::ui::widgets {

QColor InfoTextPlate(QColor text) {
  // Relative luminance; above ~0.18 text contrasts more with black than with white.
  auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const double l = 0.2126 * ch(text.redF()) + 0.7152 * ch(text.greenF()) + 0.0722 * ch(text.blueF());
  return l > 0.18 ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 170);
}

namespace detail {

// A filled rectangle, optionally with a stroke drawn inside its edge.
class ColorLayer : public QWidget {
 public:
  explicit ColorLayer(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void SetFill(QColor c) {
    if (c == fill_) return;
    fill_ = c;
    tile_ = QPixmap();
    UpdateOpaque();
    update();
  }
  void SetStroke(QColor c, float width) {
    stroke_ = c;
    strokeWidth_ = width;
    update();
  }
  // The layer right below paints this fill over its own pixels, so this one paints none.
  void SetFillDrawnBelow(bool below) {
    fillDrawnBelow_ = below;
    UpdateOpaque();
    update();
  }
  QColor Fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const bool fill = !fillDrawnBelow_ && fill_.isValid() && fill_.alpha() > 0;
    const bool stroke = stroke_.isValid() && strokeWidth_ > 0;
    if (!fill && !stroke) return;
    QPainter p(this);
    if (fill && fill_.alpha() == 255) {
      p.fillRect(e->rect(), fill_);
    } else if (fill) {
      // Qt blends a translucent fill line by line and hands tall fills to its thread pool,
      // waking every pool thread for a strip one pixel wide; a premultiplied picture of the
      // colour is blended in one pass on this thread. As the progress bar grows a pixel at a
      // time, the picture is as wide as the layer under it, made once per height.
      const qreal dpr = devicePixelRatioF();
      const int wide = std::max(width(), parentWidget() ? parentWidget()->width() : 0);
      const QSize device = (QSizeF(wide, height()) * dpr).toSize();
      if (tile_.isNull() || tile_.height() != device.height() || tile_.width() < device.width() ||
          tile_.devicePixelRatio() != dpr) {
        tile_ = QPixmap(device);
        tile_.fill(fill_);
        tile_.setDevicePixelRatio(dpr);
      }
      const QRect r = e->rect();
      p.drawPixmap(r, tile_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    }
    if (stroke && stroke_.alpha() == 255 && strokeWidth_ == std::floor(strokeWidth_)) {
      // The frame's four edges as plain fills: a stroked rectangle goes through the path
      // rasterizer, several times dearer for a screen of rebound buttons.
      const int w = static_cast<int>(strokeWidth_);
      const QRect r = rect();
      p.fillRect(QRect(0, 0, r.width(), w), stroke_);
      p.fillRect(QRect(0, r.height() - w, r.width(), w), stroke_);
      p.fillRect(QRect(0, w, w, r.height() - 2 * w), stroke_);
      p.fillRect(QRect(r.width() - w, w, w, r.height() - 2 * w), stroke_);
    } else if (stroke) {
      QPen pen(stroke_);
      pen.setWidthF(strokeWidth_);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      const qreal half = strokeWidth_ / 2.0;
      p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    // An empty bar (a stopped sound) keeps no picture.
    if (e->size().isEmpty()) tile_ = QPixmap();
    QWidget::resizeEvent(e);
  }

 private:
  // Covering its place, the layer tells Qt so, which then paints nothing under it (the scroll
  // area's background under a board's buttons).
  void UpdateOpaque() {
    const bool opaque = !fillDrawnBelow_ && fill_.isValid() && fill_.alpha() == 255;
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  }

  QColor fill_;
  QPixmap tile_;
  QColor stroke_;
  float strokeWidth_ = 0;
  bool fillDrawnBelow_ = false;
};

// One line of text in a colour and a size in pixels; cut with an ellipsis when too long, so
// a long name never widens the panel.
class TextLayer : public QWidget {
 public:
  TextLayer(QWidget* parent, Qt::Alignment align, bool bold) : QWidget(parent), align_(align), bold_(bold) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    SetPixelSize(toolkit::TextSize());
  }
  void SetText(const QString& t) {
    if (t == text_) return;
    text_ = t;
    setToolTip(t);
    cache_ = QPixmap();
    update();
  }
  const QString& Text() const { return text_; }
  void SetColor(QColor c) {
    color_ = c;
    look_.clear();
    cache_ = QPixmap();
    update();
  }
  void SetPixelSize(float px) {
    // Layouts resize the panel again and again at one width: the font stays.
    if (px == pixelSize_) return;
    pixelSize_ = px;
    cache_ = QPixmap();
    QFont f = font();
    f.setBold(bold_);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    f.setPointSizeF(std::max<qreal>(px, 1.0) * 72.0 / dpi);
    setFont(f);
    updateGeometry();
    update();
  }
  void SetPlate(bool on) {
    plate_ = on;
    look_.clear();
    cache_ = QPixmap();
    update();
  }
  QSize sizeHint() const override { return QSize(0, fontMetrics().height()); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  // Where the shared pictures of lines have pixels (their plates), by their keys; kept small.
  static QHash<QString, QRect>& Inks() {
    static QHash<QString, QRect> inks;
    if (inks.size() > 4096) inks.clear();
    return inks;
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (text_.isEmpty()) return;
    // Shaped, elided and drawn once per size, text, colour and font; progress repaints under
    // the text only copy the picture.
    const qreal dpr = devicePixelRatioF();
    if (cache_.isNull() || cache_.deviceIndependentSize().toSize() != size() || cache_.devicePixelRatio() != dpr) {
      const QColor color = color_.isValid() ? color_ : palette().color(QPalette::WindowText);
      if (look_.isEmpty()) {
        look_ = QStringLiteral("quenlark-text-%1-%2-%3%4-")
                    .arg(font().key())
                    .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                    .arg(static_cast<int>(align_))
                    .arg(plate_ ? 'p' : 'n');
      }
      // Shared by the lines of one text, look and size: a board scrolled back and forth, or
      // of many sounds with one information line, draws each once.
      const QString key = look_ + QStringLiteral("%1x%2@%3-").arg(width()).arg(height()).arg(dpr) + text_;
      if (!QPixmapCache::find(key, &cache_) || cache_.devicePixelRatio() != dpr) {
        Draw(color, dpr);
        QPixmapCache::insert(key, cache_);
        Inks().insert(key, ink_);
      } else {
        ink_ = Inks().value(key, rect());
      }
    }
    // The progress bar repaints strips of the whole line; most miss the plate.
    if (!e->rect().intersects(ink_)) return;
    QPainter p(this);
    p.drawPixmap(0, 0, cache_);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
      look_.clear();
      cache_ = QPixmap();
    }
    QWidget::changeEvent(e);
  }

 private:
  // The line into cache_, and where it has pixels into ink_. Shaped once: the text is laid
  // out a single time for its width, its shadow and itself.
  void Draw(QColor color, qreal dpr) {
    cache_ = QPixmap((QSizeF(size()) * dpr).toSize());
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);
    const int room = width() - 1;
    QStaticText line(text_);
    line.setTextFormat(Qt::PlainText);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), font());
    if (line.size().width() > room) {
      line.setText(fontMetrics().elidedText(text_, Qt::ElideRight, room));
      line.prepare(QTransform(), font());
    }
    const qreal advance = line.size().width();
    const bool right = (align_ & Qt::AlignRight) != 0;
    // Where drawText with the alignment would put it in the line less a pixel.
    const QPointF at(right ? room - advance : 0.0, (height() - 1 - fontMetrics().height()) / 2.0);
    QPainter p(&cache_);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    ink_ = rect();
    if (plate_) {
      // Over a waveform of any colour the line sits on a plate of its own contrast.
      const int w = std::min(static_cast<int>(std::ceil(advance)) + 6, width());
      ink_ = QRect(right ? width() - w : 0, 0, w, height());
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(InfoTextPlate(color));
      p.drawRoundedRect(QRectF(ink_), 3, 3);
    }
    // A soft contrasting shadow keeps the text legible over the waveform picture.
    p.setPen(color.lightness() > 128 ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 170));
    p.drawStaticText(at + QPointF(1, 1), line);
    p.setPen(color);
    p.drawStaticText(at, line);
  }

 private:
  QString text_;
  QString look_;  // the pixmap cache key's part for the font, colour and form; empty: to be made
  QPixmap cache_;
  float pixelSize_ = -1;
  QRect ink_;  // where the picture has pixels
  bool plate_ = false;
  QColor color_;
  Qt::Alignment align_;
  bool bold_;
};

// The waveform picture, scaled once per size: a progress repaint over it copies pixels
// instead of smooth-scaling the whole picture again.
class CachedPicture : public toolkit::CanvasImage {
 public:
  using toolkit::CanvasImage::CanvasImage;
  // decoded: the file's picture when the caller has it; else it is looked up by the file.
  void SetPictureFile(const QString& path, toolkit::PicturePtr decoded = nullptr, bool readLater = false) {
    // Decoded whole when the load or another holder has it already (shared); else read
    // at the size it is drawn at, when it is first drawn (readLater: on a worker, the card
    // drawn without it until it comes).
    path_ = path;
    readLater_ = readLater;
    ticket_ = std::make_shared<int>(0);  // a read asked for the file before is not waited for
    // Read later, a picture someone holds whole is scaled on the worker too: here, each of a
    // screen of them would cost milliseconds of the frame that shows them.
    picture_ = decoded ? std::move(decoded) : readLater ? nullptr : toolkit::HeldPicture(path.toStdString());
    // A read on a worker finds out itself whether the file is a raster picture.
    atSize_ = !picture_ && (readLater || toolkit::IsRasterPicture(path.toStdString()));
    // Looked at once: a scroll asks for the picture again at every placing and paint.
    file_ = atSize_ && readLater ? toolkit::LookAtPictureFile(path.toStdString()) : toolkit::PictureFile{};
    if (picture_) {
      SetImage(*picture_);
    } else if (!atSize_) {
      SetFile(path);
    }
    cache_ = QPixmap();
    tinted_ = QPixmap();
    asked_ = QSize();
    Want();
    update();
  }
  // With readLater, asks for the picture at the size the layer has now: a button placed
  // near sight has it by the time it comes into sight.
  void Want() {
    if (!atSize_ || !readLater_ || width() <= 0 || height() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    const QSize device = (QSizeF(size()) * dpr).toSize();
    if (!cache_.isNull() && cache_.size() == device) return;
    // On its way: every paint until it comes would wait for it once more.
    if (asked_ == device) return;
    asked_ = device;
    QPixmap now = toolkit::PictureAtSoon(file_, device, dpr, ticket_,
                                         [self = QPointer<CachedPicture>(this)](const QPixmap& read) {
                                           if (self) self->Arrived(read);
                                         });
    if (!now.isNull()) {
      asked_ = QSize();
      cache_ = std::move(now);
      tinted_ = QPixmap();
    }
  }
  // Hidden until it shows another picture: the scaled copies go, and a read on its way is
  // no longer waited for.
  void LetGo() {
    cache_ = QPixmap();
    tinted_ = QPixmap();
    asked_ = QSize();
    ticket_ = std::make_shared<int>(0);
  }
  const toolkit::PicturePtr& Picture() const { return picture_; }
  const QPixmap& Drawn() const { return cache_; }
  const QPixmap& DrawnCovered() const { return tinted_; }
  // Paints the fill of `cover` (the progress bar, the layer right above this one) over the
  // picture wherever the cover lies, from a tinted copy of the scaled picture: each strip the
  // bar grows by is then one copy of pixels here and nothing there, instead of a copy and a
  // blend. Only a raster picture does so; false leaves the cover to paint itself.
  bool Cover(ColorLayer* cover) {
    cover_ = picture_ || atSize_ ? cover : nullptr;
    tinted_ = QPixmap();
    update();
    return cover_ != nullptr;
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // Pictures Qt cannot read as raster images (SVG) are left to the canvas image.
    if (!picture_ && !atSize_) return toolkit::CanvasImage::paintEvent(e);
    if (width() <= 0 || height() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    const QSize device = (QSizeF(size()) * dpr).toSize();
    if (atSize_ && readLater_ && (cache_.isNull() || cache_.size() != device)) {
      Want();
      if (cache_.isNull() || cache_.size() != device) {
        // Until it comes: the layers below show, and the bar its fill.
        const QColor tint = cover_ ? cover_->Fill() : QColor();
        if (tint.isValid() && tint.alpha() > 0) {
          QPainter p(this);
          p.fillRect(QRect(cover_->mapTo(parentWidget(), QPoint(0, 0)) - pos(), cover_->size()) & e->rect(), tint);
        }
        return;
      }
    }
    if (atSize_ && (cache_.isNull() || cache_.size() != device)) {
      cache_ = toolkit::PictureAt(path_.toStdString(), device, dpr);
      tinted_ = QPixmap();
      if (cache_.isNull()) {
        // Unreadable since it was first looked at: the canvas shows what it can, and the bar
        // paints its own fill.
        atSize_ = false;
        if (cover_) cover_->SetFillDrawnBelow(false);
        cover_ = nullptr;
        SetFile(path_);
        return toolkit::CanvasImage::paintEvent(e);
      }
    }
    if (picture_ && (cache_.isNull() || cache_.size() != device)) {
      // Buttons of one picture in one column width share the scaled copy too.
      // The ratio is in the key and set before the copy is shared: setting it on a shared
      // copy would detach it, and every button at a ratio other than 1 would keep its own.
      const QString key = QStringLiteral("quenlark-picture-%1-%2x%3@%4")
                              .arg(picture_->cacheKey())
                              .arg(device.width())
                              .arg(device.height())
                              .arg(dpr);
      if (!QPixmapCache::find(key, &cache_) || cache_.size() != device || cache_.devicePixelRatio() != dpr) {
        cache_ = QPixmap::fromImage(picture_->scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        cache_.setDevicePixelRatio(dpr);
        QPixmapCache::insert(key, cache_);
      }
      tinted_ = QPixmap();
    }
    QPainter p(this);
    const auto copy = [&](const QRect& r, const QPixmap& from) {
      p.drawPixmap(r, from, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    };
    const QColor tint = cover_ ? cover_->Fill() : QColor();
    QRect covered;
    if (tint.isValid() && tint.alpha() > 0) {
      covered = QRect(cover_->mapTo(parentWidget(), QPoint(0, 0)) - pos(), cover_->size()) & e->rect();
    }
    if (covered.isEmpty()) {
      copy(e->rect(), cache_);
      return;
    }
    if (tinted_.isNull() || tinted_.size() != cache_.size() || tintedWith_ != tint) {
      tinted_ = Tinted(cache_, tint);
      tintedWith_ = tint;
    }
    copy(covered, tinted_);
    for (const QRect& rest : QRegion(e->rect()).subtracted(covered)) copy(rest, cache_);
  }

 private:
  // The fill over the picture, as the cover would blend it: a premultiplied picture of the
  // colour drawn over it, on this thread (a translucent fillRect of many lines would go to
  // Qt's thread pool). Shared by the buttons of one picture, size and colour.
  static QPixmap Tinted(const QPixmap& picture, QColor tint) {
    const QString key = QStringLiteral("quenlark-picture-tint-%1-%2")
                            .arg(picture.cacheKey())
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap out;
    if (QPixmapCache::find(key, &out) && out.size() == picture.size()) return out;
    QImage colour(picture.size(), QImage::Format_ARGB32_Premultiplied);
    colour.fill(tint);
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
      QPainter p(&image);
      p.drawImage(0, 0, colour);
    }
    out = QPixmap::fromImage(std::move(image));
    out.setDevicePixelRatio(picture.devicePixelRatio());
    QPixmapCache::insert(key, out);
    return out;
  }

  // A read on a worker came: shown if it is of the size drawn now; else the resize that
  // changed the size has asked for that one.
  void Arrived(const QPixmap& read) {
    if (read.isNull() || read.size() == asked_) asked_ = QSize();
    if (read.isNull()) {
      // Not a raster picture after all: the canvas shows what it can, and the bar paints its fill.
      atSize_ = false;
      if (cover_) cover_->SetFillDrawnBelow(false);
      cover_ = nullptr;
      SetFile(path_);
    } else if (read.size() == (QSizeF(size()) * devicePixelRatioF()).toSize()) {
      cache_ = read;
      tinted_ = QPixmap();
    }
    update();
  }
  void resizeEvent(QResizeEvent* e) override {
    toolkit::CanvasImage::resizeEvent(e);
    Want();
  }

  toolkit::PicturePtr picture_;
  QString path_;
  toolkit::PictureFile file_;  // with readLater
  bool atSize_ = false;  // drawn from the file read at the drawn size
  bool readLater_ = false;
  std::shared_ptr<int> ticket_;
  QSize asked_;  // the device size asked of the workers, until it comes
  QPixmap cache_;
  ColorLayer* cover_ = nullptr;
  QPixmap tinted_;
  QColor tintedWith_;
};

}  // namespace detail

namespace {

constexpr float kAspect = 0.625f;
constexpr float kBaseWidth = 250.0f;
constexpr float kDefaultWidth = 280.0f;
constexpr float kDefaultHeight = 175.0f;

std::string SizeText(QSizeF s) { return fmt::format("{{{} {}}}", s.width(), s.height()); }

int Px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

SoundPanelWidget* NewSoundPanelWidget(const SoundPanelWidgetOptions& options, QWidget* parent) {
  auto* panel = new SoundPanelWidget(options, parent);
  logger::Debug("Sound panel widget created", "soundName", panel->originalSoundName_);
  return panel;
}

SoundPanelWidget::SoundPanelWidget(const SoundPanelWidgetOptions& options, QWidget* parent) : QWidget(parent) {
  logger::Debug("Creating sound panel widget", "soundName", options.SoundName, "loopIcon", options.LoopIcon,
                "multiShootIcon", options.MultiShootIcon, "hasVolumeCallback",
                static_cast<bool>(options.OnVolumeChanged), "initialVolume", options.InitialVolume);
  progressColor_ = options.ProgressColor;
  textColor_ = options.TextColor;
  borderColor_ = options.BorderColor;
  OnTap = options.OnTap;
  OnRightTap = options.OnRightTap;
  loopIcon_ = options.LoopIcon;
  initialVolume_ = options.InitialVolume;
  originalSoundName_ = options.SoundName;
  originalBottomLeft_ = options.BottomLeftText;
  originalBottomRight_ = options.BottomRightText;

  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Reachable from the keyboard (and so by screen readers): Space or Enter taps.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QString::fromStdString(options.SoundName));
  setAccessibleDescription(QString::fromStdString(options.BottomRightText));
  SetupComponents(options);
}

SoundPanelWidget::~SoundPanelWidget() = default;

void SoundPanelWidget::SetupComponents(const SoundPanelWidgetOptions& options) {
  logger::Debug("Setting up sound panel widget components");
  auto* picture = new detail::CachedPicture(this);
  backgroundImage_ = picture;
  backgroundImage_->SetFillMode(toolkit::ImageFill::Stretch);
  if (!options.BackgroundImagePath.empty()) {
    picture->SetPictureFile(QString::fromStdString(options.BackgroundImagePath), options.BackgroundPicture,
                            options.PictureReadLater);
  }

  progressLayer_ = new QWidget(this);
  progressLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  progressBar_ = new detail::ColorLayer(progressLayer_);
  // Growing, the bar repaints only the strip it gains, not all it covers.
  progressBar_->setAttribute(Qt::WA_StaticContents);
  progressBar_->SetFill(toolkit::ToQColor(progressColor_));
  progressBar_->setGeometry(0, 0, 0, 0);
  progressBar_->SetFillDrawnBelow(picture->Cover(progressBar_));

  mediaPlayIcon_ = NewSVGIconWidgetFromResource("play", resources::ResourcePlaySvg, textColor_);
  mediaPauseIcon_ = NewSVGIconWidgetFromResource("pause", resources::ResourcePauseSvg, textColor_);
  mediaStopIcon_ = NewSVGIconWidgetFromResource("stop", resources::ResourceStopSvg, textColor_);
  mediaLoopIcon_ = NewSVGIconWidgetFromResource("loop", resources::ResourceLoopSvg, textColor_);
  mediaMultiShootIcon_ = NewSVGIconWidgetFromResource("multi-shoot", resources::ResourceMultiShootSvg, textColor_);

  const QColor text = toolkit::ToQColor(textColor_);
  soundName_ = new detail::TextLayer(nullptr, Qt::AlignLeft, true);
  soundName_->SetText(QString::fromStdString(originalSoundName_));
  soundName_->SetPixelSize(16);
  bottomLeftText_ = new detail::TextLayer(nullptr, Qt::AlignLeft, false);
  bottomLeftText_->SetText(QString::fromStdString(originalBottomLeft_));
  bottomRightText_ = new detail::TextLayer(nullptr, Qt::AlignRight, false);
  bottomRightText_->SetText(QString::fromStdString(originalBottomRight_));
  for (auto* t : {soundName_, bottomLeftText_, bottomRightText_}) t->SetColor(text);
  // The title too: over the progress fill it would read at about 3:1.
  for (auto* t : {soundName_, bottomLeftText_, bottomRightText_}) t->SetPlate(true);


  volumeSlider_ = new ScrollPassingSlider(Qt::Horizontal);
  volumeSlider_->setRange(0, 100);  // hundredths: 0 to 1 in steps of 0.01
  volumeSlider_->setSingleStep(1);
  volumeSlider_->setPageStep(10);
  volumeSlider_->setAccessibleName(QStringLiteral("Volume"));
  currentVolume_ = initialVolume_;
  onVolumeChanged_ = options.OnVolumeChanged;
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int v) { OnSliderChanged(v); });
  logger::Debug("Volume slider created", "soundName", originalSoundName_, "initialVolume", initialVolume_, "sliderMin",
                0.0, "sliderMax", 1.0, "sliderValue", volumeSlider_->value() / 100.0, "hasCallback",
                static_cast<bool>(onVolumeChanged_));

  container_ = BuildContent(options);
  // Only once they have their parents: a widget shown without one is a window of its own,
  // which the window manager would frame on the desktop.
  mediaPlayIcon_->CanvasObject()->setVisible(false);
  mediaPauseIcon_->CanvasObject()->setVisible(false);
  mediaStopIcon_->CanvasObject()->setVisible(true);
  mediaLoopIcon_->CanvasObject()->setVisible(options.LoopIcon);
  mediaMultiShootIcon_->CanvasObject()->setVisible(options.MultiShootIcon);
  bottomLeftText_->setVisible(!originalBottomLeft_.empty());
  if (options.BackgroundColor) {
    logger::Debug("Background color set for sound panel widget", "backgroundColor",
                  color_utils::ColorToHex(options.BackgroundColor));
    background_ = new detail::ColorLayer(this);
    background_->SetFill(toolkit::ToQColor(options.BackgroundColor));
  }

  border_ = new detail::ColorLayer(this);
  border_->SetFill(QColor(0, 0, 0, 0));
  border_->SetStroke(toolkit::ToQColor(borderColor_), 1);

  RestackLayers();
  ApplyTypography(kBaseWidth);

  QPointer<SoundPanelWidget> self(this);
  toolkit::RunOnUiThread([self] {
    if (!self) return;
    self->volumeSlider_->setValue(Px(std::clamp(self->initialVolume_, 0.0, 1.0) * 100.0));
    logger::Debug("Slider value set after widget initialization", "soundName", self->originalSoundName_, "setValue",
                  self->initialVolume_, "sliderValue", self->volumeSlider_->value() / 100.0);
  });
  logger::Debug("Sound panel widget components setup completed", "soundName", originalSoundName_);
}

void SoundPanelWidget::Reuse(const SoundPanelWidgetOptions& options) {
  // A press begun on the sound before is not this one's tap.
  primaryPressed_ = false;
  OnTap = options.OnTap;
  OnRightTap = options.OnRightTap;
  onVolumeChanged_ = options.OnVolumeChanged;
  loopIcon_ = options.LoopIcon;
  initialVolume_ = options.InitialVolume;
  currentVolume_ = initialVolume_;
  originalSoundName_ = options.SoundName;
  originalBottomLeft_ = options.BottomLeftText;
  originalBottomRight_ = options.BottomRightText;
  setAccessibleName(QString::fromStdString(options.SoundName));
  setAccessibleDescription(QString::fromStdString(options.BottomRightText));
  if (options.ProgressColor != progressColor_) {
    progressColor_ = options.ProgressColor;
    progressBar_->SetFill(toolkit::ToQColor(progressColor_));
  }
  if (options.TextColor != textColor_) {
    textColor_ = options.TextColor;
    for (SVGIconWidget* i : {mediaPlayIcon_.get(), mediaPauseIcon_.get(), mediaStopIcon_.get(), mediaLoopIcon_.get(),
                             mediaMultiShootIcon_.get()}) {
      i->SetColor(textColor_);
    }
    for (auto* t : {soundName_, bottomLeftText_, bottomRightText_}) t->SetColor(toolkit::ToQColor(textColor_));
  }
  if (options.BorderColor != borderColor_) {
    borderColor_ = options.BorderColor;
    border_->SetStroke(toolkit::ToQColor(borderColor_), 1);
  }
  auto* picture = static_cast<detail::CachedPicture*>(backgroundImage_);
  picture->SetPictureFile(QString::fromStdString(options.BackgroundImagePath), options.BackgroundPicture,
                          options.PictureReadLater);
  progressBar_->SetFillDrawnBelow(picture->Cover(progressBar_));
  mediaLoopIcon_->CanvasObject()->setVisible(options.LoopIcon);
  mediaMultiShootIcon_->CanvasObject()->setVisible(options.MultiShootIcon);
  ShowState(mediaStopIcon_.get(), "Sound panel widget state changed to stopped");
  SetBackgroundColor(options.BackgroundColor);
  {
    const QSignalBlocker quiet(volumeSlider_);
    volumeSlider_->setValue(Px(std::clamp(initialVolume_, 0.0, 1.0) * 100.0));
  }
  SetProgress(0);
  ApplyTypography(lastMeasuredWidth_ > 0 ? lastMeasuredWidth_ : kBaseWidth);
}

QWidget* SoundPanelWidget::BuildContent(const SoundPanelWidgetOptions&) {
  const int pad = Px(toolkit::Padding());
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setSizeConstraint(QLayout::SetNoConstraint);  // the panel, not its content, decides the size
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(0);

  // Top bar: the name at the left; multi-shot, loop and the state icon at the right, so the
  // visible state icon always sits at the far right.
  auto* top = new QHBoxLayout();
  top->setSpacing(pad);
  top->addWidget(soundName_, 1, Qt::AlignTop);
  rightTopContainer_ = new QWidget(content);
  auto* icons = new QHBoxLayout(rightTopContainer_);
  icons->setContentsMargins(0, 0, 0, 0);
  icons->setSpacing(std::max(pad / 2, 1));
  for (SVGIconWidget* icon : {mediaMultiShootIcon_.get(), mediaLoopIcon_.get()}) icons->addWidget(icon->CanvasObject());
  for (SVGIconWidget* icon : {mediaPlayIcon_.get(), mediaPauseIcon_.get(), mediaStopIcon_.get()}) {
    icons->addWidget(icon->CanvasObject());
  }
  top->addWidget(rightTopContainer_, 0, Qt::AlignTop | Qt::AlignRight);
  column->addLayout(top);

  // The middle stays empty: the waveform shows through.
  column->addStretch(1);

  auto* info = new QHBoxLayout();
  info->setSpacing(pad);
  info->addWidget(bottomLeftText_, 1);
  info->addWidget(bottomRightText_, 3);
  column->addLayout(info);
  column->addWidget(volumeSlider_);
  return content;
}

void SoundPanelWidget::RestackLayers() {
  for (QWidget* layer : Layers()) layer->raise();
  LayoutLayers();
}

std::vector<QWidget*> SoundPanelWidget::Layers() const {
  std::vector<QWidget*> layers;
  if (background_) layers.push_back(background_);
  layers.push_back(backgroundImage_);
  layers.push_back(progressLayer_);
  layers.push_back(container_);
  layers.push_back(border_);
  return layers;
}

QWidget* SoundPanelWidget::BackgroundLayer() const { return background_; }

void SoundPanelWidget::LayoutLayers() {
  for (QWidget* layer : Layers()) layer->setGeometry(rect());
  progressBar_->setGeometry(0, 0, Px(progressSize_.width()), Px(progressSize_.height()));
}

void SoundPanelWidget::Play() { ShowState(mediaPlayIcon_.get(), "Sound panel widget state changed to playing"); }
void SoundPanelWidget::Pause() { ShowState(mediaPauseIcon_.get(), "Sound panel widget state changed to paused"); }
void SoundPanelWidget::Stop() { ShowState(mediaStopIcon_.get(), "Sound panel widget state changed to stopped"); }

void SoundPanelWidget::ShowState(SVGIconWidget* shown, const char* message) {
  for (SVGIconWidget* icon : {mediaPlayIcon_.get(), mediaPauseIcon_.get(), mediaStopIcon_.get()}) {
    icon->CanvasObject()->setVisible(icon == shown);
  }
  logger::Debug(message, "soundName", originalSoundName_);
}

void SoundPanelWidget::SetProgress(float value) {
  if (!(value >= 0.0f)) value = 0.0f;  // NaN too
  if (value > 1.0f) value = 1.0f;
  progressValue_ = value;
  UpdateProgressBar();
}

void SoundPanelWidget::UpdateProgressBar() {
  progressSize_ = QSizeF(size_.width() * progressValue_, size_.height());
  // Progress arrives far more often than the bar moves by a pixel; only a new width repaints.
  const QRect drawn(0, 0, Px(progressSize_.width()), Px(progressSize_.height()));
  if (progressBar_->geometry() != drawn) progressBar_->setGeometry(drawn);
}

void SoundPanelWidget::SetProgressColor(Color c) {
  progressColor_ = c;
  progressBar_->SetFill(toolkit::ToQColor(c));
  backgroundImage_->update();  // the picture paints the fill where the bar lies
}

void SoundPanelWidget::SetBackgroundColor(Color c) {
  if (c && background_ && !background_->isHidden()) {
    // A reused panel mostly keeps its layer: nothing to stack again.
    background_->SetFill(toolkit::ToQColor(c));
    return;
  }
  if (c) {
    if (background_) {
      background_->SetFill(toolkit::ToQColor(c));
      background_->show();
    } else {
      background_ = new detail::ColorLayer(this);
      background_->SetFill(toolkit::ToQColor(c));
      background_->show();
    }
  } else if (background_) {
    background_->hide();
  }
  RestackLayers();
  update();
}

void SoundPanelWidget::SetBottomRightText(const std::string& text) {
  originalBottomRight_ = text;
  setAccessibleDescription(QString::fromStdString(text));
  if (lastMeasuredWidth_ > 0) {
    ApplyTypography(lastMeasuredWidth_);
  } else {
    bottomRightText_->SetText(QString::fromStdString(text));
  }
}

void SoundPanelWidget::SetBottomLeftText(const std::string& text) {
  originalBottomLeft_ = text;
  if (lastMeasuredWidth_ > 0) {
    ApplyTypography(lastMeasuredWidth_);
  } else {
    bottomLeftText_->SetText(QString::fromStdString(text));
    bottomLeftText_->setVisible(!text.empty());
  }
}

const QImage* SoundPanelWidget::BackgroundPicture() const {
  return static_cast<detail::CachedPicture*>(backgroundImage_)->Picture().get();
}

QPixmap SoundPanelWidget::DrawnPicture() const { return static_cast<detail::CachedPicture*>(backgroundImage_)->Drawn(); }

QPixmap SoundPanelWidget::DrawnCoveredPicture() const {
  return static_cast<detail::CachedPicture*>(backgroundImage_)->DrawnCovered();
}

QString SoundPanelWidget::SoundNameText() const { return soundName_->Text(); }
QString SoundPanelWidget::BottomRightTextShown() const { return bottomRightText_->Text(); }
QString SoundPanelWidget::BottomLeftTextShown() const { return bottomLeftText_->Text(); }

void SoundPanelWidget::ApplyTypography(float width) {
  float scale = 1.0f;
  if (width > 0) scale = std::clamp(width / kBaseWidth, 0.5f, 2.0f);
  nameSize_ = 16.0f * scale;
  secondarySize_ = 12.0f * scale;
  soundName_->SetPixelSize(nameSize_);
  soundName_->SetText(QString::fromStdString(originalSoundName_));
  bottomLeftText_->SetPixelSize(secondarySize_);
  bottomLeftText_->SetText(QString::fromStdString(originalBottomLeft_));
  bottomLeftText_->setVisible(!originalBottomLeft_.empty());
  bottomRightText_->SetPixelSize(secondarySize_);
  bottomRightText_->SetText(QString::fromStdString(originalBottomRight_));
  const float icon = 18.0f * scale;
  for (SVGIconWidget* i : {mediaPlayIcon_.get(), mediaPauseIcon_.get(), mediaStopIcon_.get(), mediaLoopIcon_.get(),
                           mediaMultiShootIcon_.get()}) {
    i->SetSize(QSizeF(icon, icon));
  }
  logger::Debug("Applying typography for sound panel widget", "soundName", originalSoundName_, "width", width,
                "nameSize", nameSize_, "secondarySize", secondarySize_);
}

void SoundPanelWidget::Resize(QSizeF requested) {
  const float width = static_cast<float>(requested.width());
  const float height = kAspect * width;
  logger::Debug("Sound panel widget resize requested", "soundName", originalSoundName_, "requestedWidth",
                requested.width(), "requestedHeight", requested.height(), "correctHeight", height, "finalWidth", width,
                "finalHeight", height, "aspectRatio", width > 0 ? height / width : 0.0f, "expectedAspectRatio",
                kAspect);
  size_ = QSizeF(width, height);
  UpdateProgressBar();
  lastMeasuredWidth_ = width;
  ApplyTypography(width);
  // A grid places the panel on rounded edges, which may leave it a pixel off its exact size:
  // resized to that size again, it would lay out and draw everything anew at every placing.
  const bool onSize = std::abs(QWidget::width() - width) < 1.0f && std::abs(QWidget::height() - height) < 1.0f;
  if (!onSize) {
    QWidget::resize(Px(width), Px(height));
  } else {
    LayoutLayers();
  }
  logger::Debug("Sound panel widget resize completed", "soundName", originalSoundName_, "finalSize", SizeText(size_));
}

QSizeF SoundPanelWidget::MinSize() const {
  if (size_.width() > 0) return QSizeF(size_.width(), kAspect * size_.width());
  logger::Debug("Sound panel widget MinSize using default", "soundName", originalSoundName_, "defaultWidth",
                kDefaultWidth, "defaultHeight", kDefaultHeight, "aspectRatio", kAspect, "expectedAspectRatio", kAspect);
  return QSizeF(kDefaultWidth, kDefaultHeight);
}

QSize SoundPanelWidget::sizeHint() const {
  const QSizeF s = size_.width() > 0 ? size_ : QSizeF(kDefaultWidth, kDefaultHeight);
  return QSize(Px(s.width()), Px(s.height()));
}

QSize SoundPanelWidget::minimumSizeHint() const { return QSize(0, 0); }

int SoundPanelWidget::heightForWidth(int w) const { return Px(kAspect * w); }

void SoundPanelWidget::resizeEvent(QResizeEvent* e) {
  // Placed by a Qt layout rather than through Resize: follow the new width.
  if (std::abs(e->size().width() - size_.width()) > 1.0) {
    const float width = static_cast<float>(e->size().width());
    size_ = QSizeF(width, kAspect * width);
    lastMeasuredWidth_ = width;
    UpdateProgressBar();
    ApplyTypography(width);
  }
  LayoutLayers();
  QWidget::resizeEvent(e);
}

void SoundPanelWidget::OnSliderChanged(int value) {
  currentVolume_ = value / 100.0;
  logger::Debug("Volume slider changed", "soundName", originalSoundName_, "newVolume", currentVolume_, "sliderMin", 0.0,
                "sliderMax", 1.0, "callbackExists", static_cast<bool>(onVolumeChanged_));
  if (onVolumeChanged_) {
    logger::Debug("Calling volume change callback", "value", currentVolume_);
    onVolumeChanged_(currentVolume_);
  } else {
    logger::Debug("No volume change callback set");
  }
}

void SoundPanelWidget::Tapped() {
  logger::Debug("Sound panel widget tapped", "soundName", originalSoundName_);
  if (OnTap) OnTap(this);
}

Qt::CursorShape SoundPanelWidget::Cursor() const { return OnTap ? Qt::PointingHandCursor : Qt::ArrowCursor; }

bool SoundPanelWidget::Pressed() const {
  // A release that went elsewhere (a window that took the mouse meanwhile) leaves no press.
  return (primaryPressed_ && QGuiApplication::mouseButtons().testFlag(Qt::LeftButton)) || volumeSlider_->isSliderDown();
}

void SoundPanelWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (OnRightTap) {
      logger::Debug("Sound panel widget right tapped", "soundName", originalSoundName_);
      OnRightTap();
    }
    e->accept();
    return;
  }
  if (e->button() == Qt::LeftButton) {
    primaryPressed_ = true;
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void SoundPanelWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const bool inside = rect().contains(e->position().toPoint());
    const bool wasPressed = primaryPressed_;
    primaryPressed_ = false;
    e->accept();
    if (wasPressed && inside) Tapped();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void SoundPanelWidget::mouseMoveEvent(QMouseEvent* e) {
  setCursor(Cursor());
  QWidget::mouseMoveEvent(e);
}

void SoundPanelWidget::keyPressEvent(QKeyEvent* e) {
  if (!e->isAutoRepeat() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    Tapped();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void SoundPanelWidget::focusInEvent(QFocusEvent* e) {
  // The frame shows the keyboard focus in the theme's focus colour.
  const QColor focus = toolkit::CurrentQColor("focus");
  border_->SetStroke(focus.isValid() ? focus : palette().color(QPalette::Highlight), 2);
  QWidget::focusInEvent(e);
}

void SoundPanelWidget::focusOutEvent(QFocusEvent* e) {
  border_->SetStroke(toolkit::ToQColor(borderColor_), 1);
  QWidget::focusOutEvent(e);
}

void SoundPanelWidget::hideEvent(QHideEvent* e) {
  // Hidden itself, not with its window: a grid's spare keeps no picture while it waits.
  if (isHidden()) static_cast<detail::CachedPicture*>(backgroundImage_)->LetGo();
  QWidget::hideEvent(e);
}

void SoundPanelWidget::enterEvent(QEnterEvent* e) {
  setCursor(Cursor());
  QWidget::enterEvent(e);
}

}  // namespace quenlark::ui::widgets
