/*
 * Loads a picture as either a raster image or an SVG renderer and paints it into the widget. Each
 * setter that loads leaves at most one of the two set, and emptiness, natural size and painting
 * all follow from which one it is. A file is read whole and takes the same path as an in-memory
 * resource.
 */
#include "ui/toolkit/canvas_image.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace quenlark::ui::toolkit {

namespace {
// The search in the first 4096 bytes catches SVG data whose name lacks the lower-case extension.
bool LooksLikeSvg(std::string_view name, const QByteArray& bytes) {
  return name.ends_with(".svg") || bytes.left(4096).contains("<svg");
}
}  // namespace

CanvasImage::CanvasImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

CanvasImage::~CanvasImage() = default;

bool CanvasImage::SetResource(const resources::Resource& res) {
  const QByteArray bytes(reinterpret_cast<const char*>(res.Content().data()),
                         static_cast<qsizetype>(res.Content().size()));
  // Both are cleared before decoding, so a failed load leaves the widget empty instead of showing
  // the previous picture.
  image_ = QImage();
  svg_.reset();
  if (LooksLikeSvg(res.Name(), bytes)) {
    auto renderer = std::make_unique<QSvgRenderer>(bytes);
    if (renderer->isValid()) svg_ = std::move(renderer);
  } else {
    image_ = QImage::fromData(bytes);
  }
  updateGeometry();
  update();
  return !IsEmpty();
}

bool CanvasImage::SetFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    SetImage(QImage());
    return false;
  }
  const QByteArray bytes = file.readAll();
  const std::string name = path.toStdString();
  // The path doubles as the resource name, so a file ending in .svg is read as SVG.
  return SetResource(resources::Resource(
      name, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                           static_cast<size_t>(bytes.size()))));
}

void CanvasImage::SetImage(QImage image) {
  image_ = std::move(image);
  svg_.reset();
  updateGeometry();
  update();
}

void CanvasImage::SetFillMode(ImageFill mode) {
  fill_ = mode;
  update();
}

void CanvasImage::SetCornerRadius(double radius) {
  radius_ = radius;
  update();
}

bool CanvasImage::IsEmpty() const { return !svg_ && image_.isNull(); }

QSize CanvasImage::NaturalSize() const {
  if (svg_) return svg_->defaultSize();
  return image_.size();
}

// Outside Original mode the picture asks for no room, and the layout alone decides the size.
QSize CanvasImage::sizeHint() const { return fill_ == ImageFill::Original ? NaturalSize() : QSize(0, 0); }

QSize CanvasImage::minimumSizeHint() const { return sizeHint(); }

void CanvasImage::paintEvent(QPaintEvent*) {
  if (IsEmpty() || width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF area(size());
  const QSizeF own(NaturalSize());
  QRectF target(QPointF(0, 0), area);
  if (fill_ == ImageFill::Contain && !own.isEmpty()) {
    // A 200x100 picture in a 100x100 widget becomes 100x50 and starts at y = 25.
    const QSizeF fit = own.scaled(area, Qt::KeepAspectRatio);
    target = QRectF(QPointF((area.width() - fit.width()) / 2, (area.height() - fit.height()) / 2), fit);
  } else if (fill_ == ImageFill::Original) {
    target = QRectF(QPointF((area.width() - own.width()) / 2, (area.height() - own.height()) / 2), own);
  }
  if (radius_ > 0) {
    QPainterPath clip;
    // Rounds the corners of the picture's rectangle, not the widget's, so a contained picture is
    // rounded too.
    clip.addRoundedRect(target, radius_, radius_);
    p.setClipPath(clip);
  }
  if (svg_) {
    svg_->render(&p, target);
  } else {
    p.drawImage(target, image_);
  }
}

}  // namespace quenlark::ui::toolkit
