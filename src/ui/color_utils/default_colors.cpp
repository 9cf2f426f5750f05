/*
 * Looks up named theme colours and returns them as 8-bit colours or as text. The theme and variant
 * are fixed at construction, so following a change of settings takes a new object.
 */
#include "ui/color_utils/default_colors.h"

#include "ui/color_utils/color_utils.h"

namespace quenlark::ui::color_utils {

DefaultColors::DefaultColors(std::shared_ptr<const App> app, std::shared_ptr<const theme::Theme> theme,
                             int variant)
    : app_(std::move(app)), theme_(std::move(theme)), variant_(variant) {}

namespace {
// A null theme gives no colour, so the getters need no check of their own.
Color Named(const std::shared_ptr<const theme::Theme>& theme, std::string_view name, int variant) {
  return theme ? theme->ColorNamed(name, variant) : Color();
}
}  // namespace

Color DefaultColors::BackgroundColor() const { return ToRGBA8(Named(theme_, "separator", variant_)); }

Color DefaultColors::TextColor() const { return ToRGBA8(Named(theme_, "foreground", variant_)); }

// The 120 is decimal; in the text it reads 78, as 7 * 16 + 8 = 120.
Color DefaultColors::ProgressBarColor() const {
  // WithAlpha turns a missing colour into black, so this always has alpha 78.
  return WithAlpha(Named(theme_, "selection", variant_), 120);
}

std::string DefaultColors::GetBackgroundColor() const { return ColorToHex(BackgroundColor()); }

std::string DefaultColors::GetTextColor() const { return ColorToHex(TextColor()); }

std::string DefaultColors::GetProgressBarColor() const { return ColorToHex(ProgressBarColor()); }

// Needs no ToRGBA8, because ColorToHex writes the same bytes either way.
std::string DefaultColors::GetSoundwaveColor() const { return ColorToHex(Named(theme_, "primary", variant_)); }

std::shared_ptr<const DefaultColors> NewDefaultColors(std::shared_ptr<const App> app) {
  if (app) {
    // Theme and variant are read before app is moved from, as it is null afterwards.
    auto theme = app->SettingsTheme();
    const int variant = app->SettingsThemeVariant();
    return std::make_shared<const DefaultColors>(std::move(app), std::move(theme), variant);
  }
  return std::make_shared<const DefaultColors>(nullptr, theme::SharedBuiltinTheme(), theme::kVariantDark);
}

}  // namespace quenlark::ui::color_utils
