/*
 * Recolours SVG icons and paints them from pixmaps shared across the program. SVGIconWidget turns
 * a colour into hex text and asks Tinted for the TintedIcon of that name, tint and SVG; its
 * SvgImage keeps the same shared pointer and, when painted, asks it for a pixmap at its own size
 * and pixel ratio. The tint map and the drawings of an icon are each emptied whole when full.
 * Neither is locked, so this code must stay on the UI thread.
 */
#include "ui/widgets/svg_icon_widget.h"

#include <fmt/format.h>

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>
#include <map>
#include <tuple>

#include "ui/toolkit/color.h"
#include "ui/toolkit/svg_tint.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::widgets {

namespace {
TintedIconCounts counts;  // UI thread only
}  // namespace

class TintedIcon {
 public:
  explicit TintedIcon(resources::ResourcePtr res) : resource(std::move(res)) {
    if (resource) renderer = std::make_unique<QSvgRenderer>(resource->Bytes());
    if (renderer) renderer->setAspectRatioMode(Qt::KeepAspectRatio);
  }

  // The icon drawn into an area of this size, kept in proportion (contain) and centred.
  const QPixmap& Drawing(QSize size, qreal dpr) {
    const std::tuple<int, int, qreal> key(size.width(), size.height(), dpr);
    if (auto it = drawings.find(key); it != drawings.end()) return it->second;
    // Sizes follow the buttons' widths; a few are live at a time.
    if (drawings.size() >= 16) drawings.clear();
    ++counts.drawings;
    QPixmap pixmap((QSizeF(size) * dpr).toSize());
    // The pixmap holds device pixels, but with the ratio set the painter works in logical ones:
    // size 18 at ratio 1.5 gives 27 pixels, still addressed as 0 to 18.
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content; without the fill, an SVG that fails to parse would be
    // cached as noise instead of a blank.
    pixmap.fill(Qt::transparent);
    if (renderer && renderer->isValid()) {
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      const QSizeF own =
          renderer->viewBoxF().size().isEmpty() ? QSizeF(renderer->defaultSize()) : renderer->viewBoxF().size();
      // A 24 x 12 view box in a 24 x 24 area fits as 24 x 12 and is placed at (0, 6).
      const QSizeF fit = own.scaled(QSizeF(size), Qt::KeepAspectRatio);
      const QPointF at((size.width() - fit.width()) / 2.0, (size.height() - fit.height()) / 2.0);
      renderer->render(&p, QRectF(at, fit));
    }
    // The reference holds only until a later call clears the map, so draw from it at once or copy
    // the pixmap.
    return drawings.emplace(key, std::move(pixmap)).first->second;
  }

  const resources::ResourcePtr resource;

 private:
  std::unique_ptr<QSvgRenderer> renderer;
  std::map<std::tuple<int, int, qreal>, QPixmap> drawings;
};

namespace {

// Every tint made so far, by icon name, tint and SVG text: a board of a thousand buttons in
// one text colour tints each of its five icons once.
std::shared_ptr<TintedIcon> Tinted(const std::string& name, const std::string& hex, const QByteArray& svg) {
  // Never deleted, so no pixmap is destroyed at exit after the application object is gone.
  // Clearing the map drops only its own references: icons still shown live on through their shared
  // pointers.
  static auto* made = new std::map<std::tuple<std::string, std::string, QByteArray>, std::shared_ptr<TintedIcon>>();
  auto key = std::make_tuple(name, hex, svg);
  if (auto it = made->find(key); it != made->end()) return it->second;
  // Colours come from the configuration; a long session of edits may try many.
  if (made->size() >= 512) made->clear();
  ++counts.tints;
  auto icon = std::make_shared<TintedIcon>(
      resources::NewResource(fmt::format("{}_{}.svg", name, hex.substr(1)), toolkit::TintSvg(svg, hex)));
  made->emplace(std::move(key), icon);
  return icon;
}

}  // namespace

TintedIconCounts CountTintedIcons() { return counts; }

SvgImage::SvgImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SvgImage::~SvgImage() = default;

// The icon made here stays out of the tint map, so its drawings are not shared with other images
// given the same resource. Null leaves the image blank.
void SvgImage::SetResource(resources::ResourcePtr res) {
  SetTinted(res ? std::make_shared<TintedIcon>(std::move(res)) : nullptr);
}

void SvgImage::SetTinted(std::shared_ptr<TintedIcon> icon) {
  icon_ = std::move(icon);
  resource_ = icon_ ? icon_->resource : nullptr;
  update();
}

void SvgImage::SetMinSize(QSizeF size) {
  if (size == minSize_) return;
  minSize_ = size;
  // Minimum and maximum get the same rounded size, which fixes the widget: 17.5 becomes 18.
  const QSize px(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
  setMinimumSize(px);
  setMaximumSize(px);
  updateGeometry();
  update();
}

QSize SvgImage::sizeHint() const { return minimumSize(); }
QSize SvgImage::minimumSizeHint() const { return minimumSize(); }

void SvgImage::paintEvent(QPaintEvent*) {
  if (!icon_ || size().isEmpty()) return;
  QPainter p(this);
  p.drawPixmap(0, 0, icon_->Drawing(size(), devicePixelRatioF()));
}

// img_ is a QPointer and reads null once a parent has deleted the image, so it is not deleted
// twice.
SVGIconWidget::~SVGIconWidget() {
  // An image never placed in a widget has no owner but this object.
  if (img_ && !img_->parent()) delete img_.data();
}

void SVGIconWidget::Retint(const std::string& hex) {
  hexColor_ = hex;
  // Tinting starts from the original SVG, not from the last tint, so repeated changes do not build
  // on each other.
  tinted_ = Tinted(name_, hex, originalData_);
  resource_ = tinted_->resource;
  if (img_) img_->SetTinted(tinted_);
}

void SVGIconWidget::SetColor(Color c) {
  const std::string hex = toolkit::TintHex(c ? c : toolkit::CurrentColor("foreground"));
  if (hex == hexColor_) return;
  Retint(hex);
}

void SVGIconWidget::SetSize(QSizeF size) {
  if (img_) img_->SetMinSize(size);
}

QSizeF SVGIconWidget::MinSize() const { return img_ ? img_->MinSize() : QSizeF(0, 0); }

std::unique_ptr<SVGIconWidget> NewSVGIconWidgetFromResource(std::string name, const resources::Resource& res, Color c) {
  std::unique_ptr<SVGIconWidget> icon(new SVGIconWidget());
  // Copies the bytes, so res need not outlive the icon.
  icon->originalData_ =
      QByteArray(reinterpret_cast<const char*>(res.Content().data()), static_cast<qsizetype>(res.Content().size()));
  icon->name_ = std::move(name);
  icon->img_ = new SvgImage();
  // Retint reads name_ and originalData_ and hands the tint to img_, so all three must be set
  // first.
  icon->Retint(toolkit::TintHex(c ? c : toolkit::CurrentColor("foreground")));
  icon->img_->SetMinSize(QSizeF(24, 24));
  return icon;
}

}  // namespace quenlark::ui::widgets
