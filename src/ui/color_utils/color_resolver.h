#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlark::ui::color_utils {

// True when color, trimmed of white space at both ends, is "#" and eight hexadecimal
// digits ("#RRGGBBAA", either case). The empty text is not valid.
bool IsValidColor(std::string_view color);

// The rule by which a sound's colour falls back: soundColor when valid, else collectionColor
// when valid, exactly as passed (not trimmed); nothing when neither is, and the caller's own
// default applies.
std::optional<std::string_view> FirstValidColor(std::string_view soundColor, std::string_view collectionColor);

// FirstValidColor, else defaultColor unchecked.
std::string ResolveColor(std::string_view soundColor, std::string_view collectionColor,
                         std::string_view defaultColor);

// text without the white space at its ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace quenlark::ui::color_utils
