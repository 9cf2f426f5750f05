#pragma once

#include <string>
#include <string_view>

namespace quenlark::ui::color_utils {

// True when color, trimmed of white space at both ends, is "#" and eight hexadecimal
// digits ("#RRGGBBAA", either case). The empty text is not valid.
bool IsValidColor(std::string_view color);

// soundColor when valid, else collectionColor when valid, else defaultColor unchecked.
// The chosen text comes back exactly as passed (not trimmed).
std::string ResolveColor(std::string_view soundColor, std::string_view collectionColor,
                         std::string_view defaultColor);

// text without the white space at its ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace quenlark::ui::color_utils
