#include "ui/widgets/svg_icon_widget.h"

#include <fmt/format.h>

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "ui/toolkit/color.h"
#include "ui/toolkit/svg_tint.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::widgets {

SvgImage::SvgImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SvgImage::~SvgImage() = default;

void SvgImage::SetResource(resources::ResourcePtr res) {
  resource_ = std::move(res);
  renderer_ = resource_ ? std::make_unique<QSvgRenderer>(resource_->Bytes()) : nullptr;
  if (renderer_) renderer_->setAspectRatioMode(Qt::KeepAspectRatio);
  update();
}

void SvgImage::SetMinSize(QSizeF size) {
  minSize_ = size;
  const QSize px(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
  setMinimumSize(px);
  setMaximumSize(px);
  updateGeometry();
  update();
}

QSize SvgImage::sizeHint() const { return minimumSize(); }
QSize SvgImage::minimumSizeHint() const { return minimumSize(); }

void SvgImage::paintEvent(QPaintEvent*) {
  if (!renderer_ || !renderer_->isValid()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Contain: the largest rectangle of the icon's proportion inside the area, centred.
  const QSizeF own =
      renderer_->viewBoxF().size().isEmpty() ? QSizeF(renderer_->defaultSize()) : renderer_->viewBoxF().size();
  QSizeF fit = own.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QPointF at((width() - fit.width()) / 2.0, (height() - fit.height()) / 2.0);
  renderer_->render(&p, QRectF(at, fit));
}

SVGIconWidget::~SVGIconWidget() {
  // An image never placed in a widget has no owner but this object.
  if (img_ && !img_->parent()) delete img_.data();
}

void SVGIconWidget::Retint(const std::string& hex) {
  hexColor_ = hex;
  resource_ =
      resources::NewResource(fmt::format("{}_{}.svg", name_, hex.substr(1)), toolkit::TintSvg(originalData_, hex));
  if (img_) img_->SetResource(resource_);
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
  icon->originalData_ =
      QByteArray(reinterpret_cast<const char*>(res.Content().data()), static_cast<qsizetype>(res.Content().size()));
  icon->name_ = std::move(name);
  icon->img_ = new SvgImage();
  icon->Retint(toolkit::TintHex(c ? c : toolkit::CurrentColor("foreground")));
  icon->img_->SetMinSize(QSizeF(24, 24));
  return icon;
}

}  // namespace quenlark::ui::widgets
