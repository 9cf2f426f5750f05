/*
 * Builds a tool button's icon from the theme's colours, once in the constructor and again on each
 * palette change, adding its own pixmaps for the disabled state.
 */
#include "ui/widgets/theme_icon_button.h"

#include <QEvent>
#include <QPixmap>

#include "ui/resources/resources.h"
#include "ui/toolkit/svg_tint.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::widgets {

ThemeIconButton::ThemeIconButton(std::string iconName, QWidget* parent)
    : QToolButton(parent), iconName_(std::move(iconName)) {
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setIconSize(QSize(18, 18));
  setCursor(Qt::PointingHandCursor);
  Refresh();
}

void ThemeIconButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) Refresh();
  QToolButton::changeEvent(e);
}

void ThemeIconButton::Refresh() {
  QIcon icon = toolkit::ThemeIcon(iconName_);
  // Qt's own greying of a disabled icon barely shows on a dark theme.
  if (const auto* svg = resources::ThemeIconSvg(iconName_)) {
    // Skipped when there is no SVG for the name; the icon then stays as ThemeIcon returned it.
    const QByteArray tinted = toolkit::TintSvg(svg->Bytes(), toolkit::CurrentQColor("disabled").name().toStdString());
    const auto res = resources::NewResource(iconName_ + "_disabled.svg", tinted);
    // At the icon size of 18 this asks for 18 and 36 pixels, the larger for high-density screens.
    for (int scale : {1, 2}) {
      icon.addPixmap(QPixmap::fromImage(toolkit::ResourceImage(*res, iconSize() * scale)), QIcon::Disabled);
    }
  }
  setIcon(icon);
}

}  // namespace quenlark::ui::widgets
