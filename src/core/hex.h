#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quenlark {

// Lower-case hexadecimal digits. A plain table, so that signal handlers can use it too.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The digit of the low four bits of v.
constexpr char HexDigit(unsigned v) { return kHexDigits[v & 0xF]; }

// The value of one hexadecimal digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the two digits of b at out and returns the position after them.
constexpr char* PutHexByte(char* out, unsigned char b) {
  *out++ = HexDigit(b >> 4);
  *out++ = HexDigit(b);
  return out;
}

// Two lower-case digits per byte, most significant first.
std::string HexEncode(std::span<const unsigned char> bytes);

}  // namespace quenlark
