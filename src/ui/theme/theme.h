#pragma once

#include <memory>
#include <string_view>

#include "core/color.h"
#include "ui/theme/palette.h"

namespace quenlark::ui::theme {

// A theme answers named colours for a variant (kVariantDark, kVariantLight). The GUI layer
// may provide its own; the built-in one reads the palettes of palette.h.
class Theme {
 public:
  virtual ~Theme() = default;
  // The colour for name in variant, or no colour when the theme has none by that name.
  virtual Color ColorNamed(std::string_view name, int variant) const = 0;
};

class BuiltinTheme final : public Theme {
 public:
  Color ColorNamed(std::string_view name, int variant) const override { return LookupColor(name, variant); }
};

// The built-in theme, one shared instance for the whole process. It answers the variant it is
// asked for; the sound-information provider asks it for dark colours whatever the program runs in.
inline std::shared_ptr<const Theme> SharedBuiltinTheme() {
  static const std::shared_ptr<const Theme> instance = std::make_shared<const BuiltinTheme>();
  return instance;
}

// Named sizes of the theme in device-independent pixels (padding, text, icons, ...), or
// 0 for an unknown name. Defined in the ui_theme library.
float Size(std::string_view name);

}  // namespace quenlark::ui::theme
