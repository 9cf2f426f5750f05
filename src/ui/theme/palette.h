#pragma once

// The colour tables of the program's own theme, as plain data. Kept header-only so that
// colour helpers configured before this layer (ui/color_utils) can read them without
// linking it.

#include <array>
#include <string_view>

#include "core/color.h"

namespace quenlark::ui::theme {

// Theme variants, as passed to every colour lookup.
inline constexpr int kVariantDark = 0;
inline constexpr int kVariantLight = 1;

struct NamedColor {
  std::string_view name;
  Color color;
};

inline constexpr size_t kColorCount = 19;
using Palette = std::array<NamedColor, kColorCount>;

// A cool slate palette with one blue accent; text keeps at least 4.5:1 contrast with
// the background in both variants, control edges 3:1. "selection" paints the playing
// progress over the waveform, which is always drawn in the dark "primary": it is a warm
// light tone in the dark variant and a dark one in the light variant, so that it stands
// apart from that blue and from the button's "separator" background alike.
inline constexpr Palette kDarkPalette{{
    {"background", Color::RGBA(0x1E, 0x1F, 0x24, 0xFF)},
    {"button", Color::RGBA(0x2C, 0x2E, 0x35, 0xFF)},
    {"disabled", Color::RGBA(0x6B, 0x6F, 0x7A, 0xFF)},
    {"disabledButton", Color::RGBA(0x25, 0x27, 0x2D, 0xFF)},
    {"error", Color::RGBA(0xEF, 0x53, 0x50, 0xFF)},
    {"focus", Color::RGBA(0x3D, 0x9B, 0xFF, 0x80)},
    {"foreground", Color::RGBA(0xE8, 0xEA, 0xEF, 0xFF)},
    {"hover", Color::RGBA(0xFF, 0xFF, 0xFF, 0x14)},
    {"inputBackground", Color::RGBA(0x27, 0x29, 0x30, 0xFF)},
    {"inputBorder", Color::RGBA(0x80, 0x85, 0x8F, 0xFF)},
    {"placeholder", Color::RGBA(0x8A, 0x8F, 0x9C, 0xFF)},
    {"pressed", Color::RGBA(0xFF, 0xFF, 0xFF, 0x29)},
    {"primary", Color::RGBA(0x3D, 0x9B, 0xFF, 0xFF)},
    {"scrollBar", Color::RGBA(0xFF, 0xFF, 0xFF, 0x40)},
    {"selection", Color::RGBA(0xFF, 0xF1, 0xCC, 0x66)},
    {"separator", Color::RGBA(0x33, 0x36, 0x3E, 0xFF)},
    {"shadow", Color::RGBA(0x00, 0x00, 0x00, 0x66)},
    {"success", Color::RGBA(0x43, 0xC0, 0x7A, 0xFF)},
    {"warning", Color::RGBA(0xF5, 0xB8, 0x3D, 0xFF)},
}};

inline constexpr Palette kLightPalette{{
    {"background", Color::RGBA(0xF6, 0xF7, 0xF9, 0xFF)},
    {"button", Color::RGBA(0xE4, 0xE7, 0xEC, 0xFF)},
    {"disabled", Color::RGBA(0xA3, 0xA8, 0xB3, 0xFF)},
    {"disabledButton", Color::RGBA(0xED, 0xEF, 0xF2, 0xFF)},
    {"error", Color::RGBA(0xD9, 0x3A, 0x3A, 0xFF)},
    {"focus", Color::RGBA(0x1F, 0x7A, 0xE0, 0x80)},
    {"foreground", Color::RGBA(0x1C, 0x1E, 0x23, 0xFF)},
    {"hover", Color::RGBA(0x00, 0x00, 0x00, 0x0F)},
    {"inputBackground", Color::RGBA(0xFF, 0xFF, 0xFF, 0xFF)},
    {"inputBorder", Color::RGBA(0x76, 0x7B, 0x86, 0xFF)},
    {"placeholder", Color::RGBA(0x76, 0x7B, 0x86, 0xFF)},
    {"pressed", Color::RGBA(0x00, 0x00, 0x00, 0x21)},
    {"primary", Color::RGBA(0x1F, 0x7A, 0xE0, 0xFF)},
    {"scrollBar", Color::RGBA(0x00, 0x00, 0x00, 0x33)},
    {"selection", Color::RGBA(0x2B, 0x14, 0x00, 0x4D)},
    {"separator", Color::RGBA(0xDD, 0xE1, 0xE6, 0xFF)},
    {"shadow", Color::RGBA(0x00, 0x00, 0x00, 0x33)},
    {"success", Color::RGBA(0x2E, 0x9E, 0x5B, 0xFF)},
    {"warning", Color::RGBA(0xB5, 0x7A, 0x00, 0xFF)},
}};

// The palette of a variant; anything but light is dark.
constexpr const Palette& PaletteFor(int variant) {
  return variant == kVariantLight ? kLightPalette : kDarkPalette;
}

// The named colour of a variant, or no colour for an unknown name.
constexpr Color LookupColor(std::string_view name, int variant) {
  for (const auto& entry : PaletteFor(variant)) {
    if (entry.name == name) return entry.color;
  }
  return Color();
}

}  // namespace quenlark::ui::theme
