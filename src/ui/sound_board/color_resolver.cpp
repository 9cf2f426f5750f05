/*
 * Settles the background, progress bar and text colour of a sound button. Each of the three
 * methods hands the sound's and the collection's colour texts, the matching default and the name
 * of a theme colour to one shared function, which tries them in that order. Nothing is cached, so
 * each call looks at the values as they are at that moment.
 */
#include "ui/sound_board/color_resolver.h"

#include <string>
#include <string_view>

#include "logger/logger.h"
#include "ui/color_utils/color_resolver.h"
#include "ui/color_utils/color_utils.h"
#include "ui/toolkit/theme.h"

namespace quenlark::ui::sound_board {

namespace {

// The default is the theme's colour as it is; only the stored texts need parsing.
Color resolve(std::string_view soundColor, std::string_view collectionColor, Color defaultColor,
              const std::string& soundID, std::string_view errorMessage, std::string_view fallbackName) {
  // The sound's text goes first so that it wins over the collection's.
  if (const auto hex = color_utils::FirstValidColor(soundColor, collectionColor)) {
    // The validity check ignores surrounding blanks, so the parser must too.
    auto parsed = color_utils::HexToColor(color_utils::TrimSpace(*hex));
    if (parsed) return *parsed;
    // A text that was picked but cannot be parsed leads to the theme colour below; the default is
    // used only when neither text was picked.
    logger::Error(errorMessage, "soundID", soundID, "color", *hex, "error", parsed.error());
  } else if (defaultColor) {
    return defaultColor;
  }
  return toolkit::CurrentColor(fallbackName);
}

}  // namespace

// Without default colours an empty Color is passed, which resolve skips in favour of the theme.
Color ColorResolver::ResolveBackgroundColor(const collection::SoundInfo& sound, const config::Collection& col) const {
  return resolve(sound.BackgroundColor, col.BackgroundColor,
                 defaultColors ? defaultColors->BackgroundColor() : Color(), sound.ID,
                 "Failed to convert background color", "background");
}

// The bar falls back to the theme's selection colour, which keeps it distinct in role from the
// background.
Color ColorResolver::ResolveProgressColor(const collection::SoundInfo& sound, const config::Collection& col) const {
  return resolve(sound.ProgressBarColor, col.ProgressBarColor,
                 defaultColors ? defaultColors->ProgressBarColor() : Color(), sound.ID,
                 "Failed to convert progress bar color", "selection");
}

Color ColorResolver::ResolveTextColor(const collection::SoundInfo& sound, const config::Collection& col) const {
  return resolve(sound.TextColor, col.TextColor, defaultColors ? defaultColors->TextColor() : Color(),
                 sound.ID, "Failed to convert text color", "foreground");
}

std::shared_ptr<ColorResolver> NewColorResolver(std::shared_ptr<const color_utils::DefaultColors> defaultColors) {
  return std::make_shared<ColorResolver>(std::move(defaultColors));
}

}  // namespace quenlark::ui::sound_board
