#pragma once

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are invalid. Inline and
// allocation-free, so the JSON reader's hot loop and the fault guard's signal path can use it.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlark::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacement when invalid
  int width;       // bytes taken: 1 to 4, and 1 for an invalid byte
  bool valid;
};

// The code point at the start of s, which must not be empty.
constexpr Rune Decode(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  const auto low6 = [&](std::size_t i) { return static_cast<char32_t>(byte(i) & 0x3F); };
  const unsigned c = byte(0);
  if (c < 0x80) return {c, 1, true};
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) return {((c & 0x1Fu) << 6) | low6(1), 2, true};
  } else if (c >= 0xE0 && c <= 0xEF) {
    // E0 would be overlong below A0; ED above 9F would be a surrogate.
    if (cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2)) {
      return {((c & 0x0Fu) << 12) | (low6(1) << 6) | low6(2), 3, true};
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    // F0 would be overlong below 90; F4 above 8F would pass U+10FFFF.
    if (cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3)) {
      return {((c & 0x07u) << 18) | (low6(1) << 12) | (low6(2) << 6) | low6(3), 4, true};
    }
  }
  return {kReplacement, 1, false};
}

// The length of the valid sequence at the start of s (not empty), or 0 when it starts none.
constexpr std::size_t ValidLength(std::string_view s) {
  const Rune r = Decode(s);
  return r.valid ? static_cast<std::size_t>(r.width) : 0;
}

// Appends r in UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
inline void Append(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | (r >> 6)), static_cast<char>(0x80 | (r & 0x3F))};
    out.append(b, 2);
  } else if (r < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (r >> 12)), static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (r & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[] = {static_cast<char>(0xF0 | (r >> 18)), static_cast<char>(0x80 | ((r >> 12) & 0x3F)),
                      static_cast<char>(0x80 | ((r >> 6) & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
    out.append(b, 4);
  }
}

// s with every byte that starts no valid sequence replaced by U+FFFD, as the configuration
// writes it; valid text comes back unchanged.
inline std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t len = ValidLength(s);
    if (len == 0) {
      Append(out, kReplacement);
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, len));
      s.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace quenlark::utf8
