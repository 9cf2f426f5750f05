#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlark {

// Decimal texts of numbers, written into room the caller gives. They never allocate, so that
// signal handlers can use them too. Each returns the position after the text.

// v in decimal, with zeros in front up to minWidth digits (at most 20).
char* PutDecimal(char* out, uint64_t v, int minWidth = 1);

// The fewest digits that read back as a finite v: d[0..nd) with the value 0.d × 10^dp; none for
// zero.
struct ShortestDigits {
  char d[17];  // a double never needs more
  int nd = 0;
  int dp = 0;
  bool neg = false;
};
ShortestDigits ShortestDigitsOf(double v);

// Room that each text below takes at most, as long as the plain form is kept to magnitudes from
// 1e-7 to below 1e22.
inline constexpr std::size_t kFloatTextRoom = 32;

// "-1.5e+300": the exponent with at least minExponentDigits (1 or 2) digits ("1e-7", "1e-07").
char* PutExponentForm(char* out, const ShortestDigits& g, int minExponentDigits);
// "-0.00125", "36028797018963970": the digits at the decimal point's place, padded with zeros.
char* PutPlainForm(char* out, const ShortestDigits& g);

// A finite v as JSON writers commonly write it: plain, and in exponent form below 1e-6 and from
// 1e21, with the exponent's digits unpadded ("1e-7", "1e+21").
char* PutJsonNumber(char* out, double v);

}  // namespace quenlark
