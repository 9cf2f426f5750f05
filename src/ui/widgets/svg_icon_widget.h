#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <string>

#include "core/color.h"
#include "ui/resources/resources.h"

class QSvgRenderer;

namespace quenlark::ui::widgets {

// One icon in one tint, shared by every image that shows it: the tinted resource, its parsed
// SVG and its drawings, one per device size (UI thread only).
class TintedIcon;

// The canvas image of a tinted icon: draws its SVG resource kept in proportion (contain)
// and centred in its area; its minimum size is the one last set.
class SvgImage : public QWidget {
 public:
  explicit SvgImage(QWidget* parent = nullptr);
  ~SvgImage() override;

  void SetResource(resources::ResourcePtr res);
  // The shared icon of one tint; its drawings are shared with every image showing it.
  void SetTinted(std::shared_ptr<TintedIcon> icon);
  const resources::ResourcePtr& GetResource() const { return resource_; }
  void SetMinSize(QSizeF size);
  QSizeF MinSize() const { return minSize_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  resources::ResourcePtr resource_;
  std::shared_ptr<TintedIcon> icon_;
  QSizeF minSize_;
};

// A single-colour SVG icon re-coloured to any tint. Each tint is a new named resource,
// "<name>_<rrggbb>.svg", made once per icon and tint for the whole program: every icon of the
// same SVG, name and tint shares it and its drawings. A plain object that hands out its canvas image; once the image is
// placed in a widget, that widget owns it.
class SVGIconWidget {
 public:
  ~SVGIconWidget();
  SVGIconWidget(const SVGIconWidget&) = delete;
  SVGIconWidget& operator=(const SVGIconWidget&) = delete;

  // Re-tints when the tint text changes; no colour means the theme's foreground colour.
  void SetColor(Color c);
  // The current tinted resource (for use as a button icon).
  resources::ResourcePtr Resource() const { return resource_; }
  // The canvas image, for layouts; the caller may show, hide and size it.
  SvgImage* CanvasObject() const { return img_; }
  void SetSize(QSizeF size);
  QSizeF MinSize() const;
  // The current tint, "#rrggbb".
  const std::string& HexColor() const { return hexColor_; }
  const std::string& Name() const { return name_; }
  const QByteArray& OriginalData() const { return originalData_; }

 private:
  friend std::unique_ptr<SVGIconWidget> NewSVGIconWidgetFromResource(std::string name, const resources::Resource& res,
                                                                     Color c);
  SVGIconWidget() = default;
  void Retint(const std::string& hex);

  QPointer<SvgImage> img_;
  QByteArray originalData_;
  std::string name_;
  std::string hexColor_;
  resources::ResourcePtr resource_;
  std::shared_ptr<TintedIcon> tinted_;
};

// How many times an icon was tinted, and drawn (one drawing per icon, tint and device size),
// since the program started (tests).
struct TintedIconCounts {
  size_t tints = 0;
  size_t drawings = 0;
};
TintedIconCounts CountTintedIcons();

// A new icon from an SVG resource tinted with c, or with the current theme's foreground
// colour when c is none; its image has the minimum size 24 x 24.
std::unique_ptr<SVGIconWidget> NewSVGIconWidgetFromResource(std::string name, const resources::Resource& res, Color c);

}  // namespace quenlark::ui::widgets
