/*
 * Converts between colours and their hexadecimal text. Writing and alpha changes both take their
 * four bytes from one helper, which is why ToRGBA8 agrees with the text ColorToHex gives. Reading
 * goes pair by pair and stops at the first bad digit.
 */
#include "ui/color_utils/color_utils.h"

#include <array>

#include <fmt/format.h>

#include "core/try.h"

namespace quenlark::ui::color_utils {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One two-digit base-16 field as an 8-bit unsigned number.
Result<uint8_t> ParseByte(std::string_view pair) {
  // Needs two characters, which HexToColor ensures by accepting only lengths 6 and 8. "1F" gives 1
  // and 15, so 1 * 16 + 15 = 31.
  const int hi = HexValue(pair[0]);
  const int lo = HexValue(pair[1]);
  if (hi < 0 || lo < 0) return Fail(fmt::format("parsing \"{}\": invalid syntax", pair));
  return static_cast<uint8_t>(hi * 16 + lo);
}

// The four bytes a colour is written with: stored for straight 8-bit colours, the high
// bytes of the premultiplied components otherwise.
std::array<uint8_t, 4> Bytes(Color c) {
  if (c.IsRGBA8()) return {c.R(), c.G(), c.B(), c.A()};
  const Color::RGBA64 p = c.Premultiplied16();
  return {static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.b >> 8),
          static_cast<uint8_t>(p.a >> 8)};
}

}  // namespace

Color WithAlpha(Color c, uint8_t alpha) {
  const auto b = Bytes(c);
  return Color::RGBA(b[0], b[1], b[2], alpha);
}

Color ToRGBA8(Color c) {
  // Tested before Bytes, whose result no longer shows that there was no colour.
  if (c.IsNone()) return c;
  const auto b = Bytes(c);
  return Color::RGBA(b[0], b[1], b[2], b[3]);
}

Result<Color> HexToColor(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 8) return Fail(fmt::format("invalid hex color: {}", hex));
  // The last entry is the alpha for six-digit texts: their loop fills only indexes 0 to 2, so 255,
  // fully opaque, remains.
  std::array<uint8_t, 4> v{0, 0, 0, 255};
  for (size_t i = 0; i * 2 < hex.size(); ++i) {
    QUENLARK_ASSIGN_OR_RETURN(v[i], ParseByte(hex.substr(i * 2, 2)));
  }
  return Color::RGBA(v[0], v[1], v[2], v[3]);
}

Result<std::string> ColorToHexWithAlpha(Color c, bool includeAlpha) {
  if (c.IsNone()) return Fail("color is nil");
  const auto b = Bytes(c);
  if (includeAlpha) return fmt::format("#{:02X}{:02X}{:02X}{:02X}", b[0], b[1], b[2], b[3]);
  return fmt::format("#{:02X}{:02X}{:02X}", b[0], b[1], b[2]);
}

std::string ColorToHex(Color c) {
  auto text = ColorToHexWithAlpha(c, true);
  return text ? std::move(*text) : std::string();
}

}  // namespace quenlark::ui::color_utils
