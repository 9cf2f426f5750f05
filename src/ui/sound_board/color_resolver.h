#pragma once

#include <memory>

#include "collection/sound_info.h"
#include "config/config.h"
#include "core/color.h"
#include "ui/color_utils/default_colors.h"

namespace quenlark::ui::sound_board {

// Picks a sound button's colours: the sound's own, else its collection's, else the board's
// defaults, else the current theme's colour of the same role. Never returns no colour while
// the theme has the role. On the UI thread.
class ColorResolver {
 public:
  explicit ColorResolver(std::shared_ptr<const color_utils::DefaultColors> defaultColors)
      : defaultColors(std::move(defaultColors)) {}

  Color ResolveBackgroundColor(const collection::SoundInfo& sound, const config::Collection& col) const;
  Color ResolveProgressColor(const collection::SoundInfo& sound, const config::Collection& col) const;
  Color ResolveTextColor(const collection::SoundInfo& sound, const config::Collection& col) const;

 private:
  std::shared_ptr<const color_utils::DefaultColors> defaultColors;
};

std::shared_ptr<ColorResolver> NewColorResolver(std::shared_ptr<const color_utils::DefaultColors> defaultColors);

}  // namespace quenlark::ui::sound_board
