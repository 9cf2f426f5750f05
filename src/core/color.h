#pragma once

#include <cstdint>

namespace quenlark {

// A colour value as the program passes it around, independent of any GUI toolkit.
// It is either absent, a straight (non-premultiplied) 8-bit RGBA colour, or a colour of
// another kind that is only known through its premultiplied 16-bit components (what a
// toolkit colour of a wider or premultiplied format reduces to).
class Color {
 public:
  enum class Kind : uint8_t { None, RGBA8, Premultiplied16 };

  // Premultiplied 16-bit components, 0 to 65535.
  struct RGBA64 {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(RGBA64, RGBA64) = default;
  };

  // No colour.
  constexpr Color() = default;

  static constexpr Color RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Color c;
    c.kind_ = Kind::RGBA8;
    c.r_ = r;
    c.g_ = g;
    c.b_ = b;
    c.a_ = a;
    return c;
  }

  // A colour known only by its premultiplied 16-bit components (each at most a).
  static constexpr Color Premultiplied(uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    Color c;
    c.kind_ = Kind::Premultiplied16;
    c.r_ = r;
    c.g_ = g;
    c.b_ = b;
    c.a_ = a;
    return c;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool IsNone() const { return kind_ == Kind::None; }
  constexpr bool IsRGBA8() const { return kind_ == Kind::RGBA8; }
  constexpr explicit operator bool() const { return kind_ != Kind::None; }

  // The stored straight channels of an RGBA8 colour; 0 for the other kinds.
  constexpr uint8_t R() const { return IsRGBA8() ? static_cast<uint8_t>(r_) : 0; }
  constexpr uint8_t G() const { return IsRGBA8() ? static_cast<uint8_t>(g_) : 0; }
  constexpr uint8_t B() const { return IsRGBA8() ? static_cast<uint8_t>(b_) : 0; }
  constexpr uint8_t A() const { return IsRGBA8() ? static_cast<uint8_t>(a_) : 0; }

  // The accessor every colour offers: premultiplied 16-bit components. An RGBA8 colour
  // widens each byte to 16 bits (x * 257) and multiplies by alpha; no colour gives zeros.
  constexpr RGBA64 Premultiplied16() const {
    switch (kind_) {
      case Kind::None:
        return {};
      case Kind::Premultiplied16:
        return {r_, g_, b_, a_};
      case Kind::RGBA8: {
        const uint32_t a = uint32_t{a_} * 257;
        auto mul = [a](uint16_t v) { return static_cast<uint16_t>(uint32_t{v} * 257 * a / 0xFFFF); };
        return {mul(r_), mul(g_), mul(b_), static_cast<uint16_t>(a)};
      }
    }
    return {};
  }

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  Kind kind_ = Kind::None;
  uint16_t r_ = 0, g_ = 0, b_ = 0, a_ = 0;
};

}  // namespace quenlark
