#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "ui/resources/resources.h"

class QSvgRenderer;

namespace quenlark::ui::toolkit {

// How a picture fills its area: stretched over all of it, kept in proportion and centred
// inside it, or at its own pixel size, centred.
enum class ImageFill { Stretch, Contain, Original };

// A picture from a file or a named in-memory PNG or SVG resource (SVG stays sharp at any
// size). Draws nothing while it has no readable picture; never takes mouse input.
class CanvasImage : public QWidget {
 public:
  explicit CanvasImage(QWidget* parent = nullptr);
  ~CanvasImage() override;

  // False when the bytes or the file cannot be read (the image then shows nothing).
  bool SetResource(const resources::Resource& res);
  bool SetFile(const QString& path);
  void SetImage(QImage image);
  void SetFillMode(ImageFill mode);
  ImageFill FillMode() const { return fill_; }
  void SetCornerRadius(double radius);
  bool IsEmpty() const;
  // The picture's own size in pixels (an SVG's declared size).
  QSize NaturalSize() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  std::unique_ptr<QSvgRenderer> svg_;
  ImageFill fill_ = ImageFill::Stretch;
  double radius_ = 0;
};

}  // namespace quenlark::ui::toolkit
