#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/color.h"
#include "core/error.h"

namespace quenlark::ui::color_utils {

// A straight 8-bit colour with the red, green and blue of c and the given alpha. Colours of
// other kinds give the high bytes of their premultiplied components; no colour gives black.
Color WithAlpha(Color c, uint8_t alpha);

// c as the straight 8-bit colour of the bytes ColorToHex writes for it, that is what HexToColor
// reads back from that text; no colour stays none.
Color ToRGBA8(Color c);

// Parses "#RRGGBBAA", "#RRGGBB" or either without "#" (digits of either case) into a
// straight 8-bit colour. Errors: "invalid hex color: <text after the #>" for a wrong length,
// or the digit parser's error for the first bad pair.
Result<Color> HexToColor(std::string_view hex);

// "#RRGGBBAA" (includeAlpha) or "#RRGGBB", upper-case digits; "color is nil" for no colour.
Result<std::string> ColorToHexWithAlpha(Color c, bool includeAlpha);

// ColorToHexWithAlpha with alpha, or the empty text for no colour.
std::string ColorToHex(Color c);

}  // namespace quenlark::ui::color_utils
