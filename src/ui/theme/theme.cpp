/*
 * Looks up the theme's fixed sizes by name in a small constant table.
 */
#include "ui/theme/theme.h"

#include <array>
#include <utility>

namespace quenlark::ui::theme {

namespace {
constexpr std::array<std::pair<std::string_view, float>, 15> kSizes{{
    {"captionText", 11.0f},
    {"headingText", 24.0f},
    {"inlineIcon", 20.0f},
    {"innerPadding", 8.0f},
    {"inputBorder", 1.0f},
    {"inputRadius", 5.0f},
    {"lineSpacing", 4.0f},
    {"padding", 6.0f},
    {"scrollBar", 12.0f},
    {"scrollBarSmall", 3.0f},
    {"selectionRadius", 3.0f},
    {"separatorThickness", 1.0f},
    {"subHeadingText", 18.0f},
    {"text", 14.0f},
    {"windowTitle", 16.0f},
}};
}  // namespace

// A linear search for the exact name, case included: "padding" gives 6, "Padding" gives 0. A
// caller cannot tell an unknown name from a size of zero.
float Size(std::string_view name) {
  for (const auto& [key, value] : kSizes) {
    if (key == name) return value;
  }
  return 0.0f;
}

}  // namespace quenlark::ui::theme
