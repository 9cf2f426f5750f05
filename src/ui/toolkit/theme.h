#pragma once

#include <QColor>
#include <QIcon>
#include <memory>
#include <string_view>

#include "core/color.h"
#include "ui/resources/resources.h"
#include "ui/theme/theme.h"

class QApplication;

namespace quenlark::ui::toolkit {

using ThemePtr = std::shared_ptr<const theme::Theme>;

// The built-in theme fixed to one variant: the variant passed to a lookup is ignored.
ThemePtr DarkTheme();
ThemePtr LightTheme();
// The theme an application runs in unless told otherwise: the shared built-in theme, which
// answers the variant it is asked for, so the application follows the system's light or dark
// appearance.
ThemePtr SystemDefaultTheme();

// The system's appearance, theme::kVariantDark or theme::kVariantLight: judged once, when the
// application is made and before the program's palette replaces Qt's, from GTK_THEME (ending
// in ":dark") or else the lightness of the platform palette's window colour.
int SystemThemeVariant();

// Colours of the current theme and variant of the running application's settings (the
// shared built-in theme's dark variant when there is no application yet).
Color CurrentColor(std::string_view name);
QColor CurrentQColor(std::string_view name);

// Named sizes of the theme in device-independent pixels.
float ThemeSize(std::string_view name);
inline float Padding() { return ThemeSize("padding"); }
inline float TextSize() { return ThemeSize("text"); }

// A named theme icon ("mediaMusic", "arrowBack", ...) drawn in the current foreground colour,
// as a resource named "<name>_<rrggbb>.svg", and as a QIcon. Unknown names give nullptr and a
// null icon.
resources::ResourcePtr ThemeIconResource(std::string_view name);
QIcon ThemeIcon(std::string_view name);

// Qt images of a resource: SVG is rendered at the given size (its own size when empty),
// anything else is decoded. A null image when the bytes cannot be read.
QImage ResourceImage(const resources::Resource& res, QSize size = {});
QIcon ResourceIcon(const resources::Resource& res);

// Applies a theme's colours to Qt: the Fusion style, a palette from the named colours of the
// variant, the theme's text size and a small style sheet for what the palette cannot reach.
void ApplyTheme(QApplication* app, const theme::Theme& theme, int variant);

}  // namespace quenlark::ui::toolkit
