/*
 * Checks colour texts and picks the first usable one of a sound's, its collection's and a default.
 * The checks work on views and allocate nothing; only ResolveColor makes a string.
 */
#include "ui/color_utils/color_resolver.h"

#include <cctype>

namespace quenlark::ui::color_utils {

namespace {
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The cast matters because isxdigit is undefined for negative values, which a plain char may hold.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsValidColor(std::string_view color) {
  if (color.empty()) return false;
  const std::string_view t = TrimSpace(color);
  // Nine is the "#" plus eight digits, so a seven-character "#RRGGBB" is refused here.
  if (t.size() != 9 || t[0] != '#') return false;
  for (char c : t.substr(1)) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::optional<std::string_view> FirstValidColor(std::string_view soundColor, std::string_view collectionColor) {
  if (IsValidColor(soundColor)) return soundColor;
  if (IsValidColor(collectionColor)) return collectionColor;
  return std::nullopt;
}

std::string ResolveColor(std::string_view soundColor, std::string_view collectionColor,
                         std::string_view defaultColor) {
  return std::string(FirstValidColor(soundColor, collectionColor).value_or(defaultColor));
}

}  // namespace quenlark::ui::color_utils
