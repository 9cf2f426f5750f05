/*
 * Turns integers and doubles into decimal text in the caller's buffer, without a terminating null.
 * For doubles, ShortestDigitsOf first splits the value into sign, digits and decimal point
 * position, and the two form writers then lay these out. PutJsonNumber picks the form by
 * magnitude.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>

namespace quenlark {

char* PutDecimal(char* out, uint64_t v, int minWidth) {
  // The largest uint64_t has 20 digits; they are collected lowest first and copied out in reverse.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < minWidth && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

ShortestDigits ShortestDigitsOf(double v) {
  ShortestDigits g;
  char buf[40];
  // The standard library's shortest round-trip digits, as "[-]d[.ddd]e±XX".
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (p < end && *p == '-') {
    g.neg = true;
    ++p;
  }
  bool allZero = true;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.' || g.nd == static_cast<int>(sizeof g.d)) continue;
    g.d[g.nd++] = *p;
    if (*p != '0') allZero = false;
  }
  int exp = 0;
  if (p < end) {
    ++p;
    const bool negExp = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (negExp) exp = -exp;
  }
  if (allZero) {
    g.nd = 0;
    g.dp = 0;
  } else {
    while (g.nd > 1 && g.d[g.nd - 1] == '0') --g.nd;
    // Scientific form has one digit before the point, 0.d has none, hence the 1: 1.25e-03 gives
    // digits 125 and dp -2, that is 0.125 × 10^-2.
    g.dp = exp + 1;
  }
  return g;
}

char* PutExponentForm(char* out, const ShortestDigits& g, int minExponentDigits) {
  if (g.neg) *out++ = '-';
  *out++ = g.nd > 0 ? g.d[0] : '0';
  if (g.nd > 1) {
    *out++ = '.';
    for (int i = 1; i < g.nd; ++i) *out++ = g.d[i];
  }
  *out++ = 'e';
  // Zero has no digits and dp 0, so dp - 1 would wrongly print an exponent of -1.
  int exp = g.nd == 0 ? 0 : g.dp - 1;
  *out++ = exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  return PutDecimal(out, static_cast<uint64_t>(exp), minExponentDigits);
}

char* PutPlainForm(char* out, const ShortestDigits& g) {
  if (g.neg) *out++ = '-';
  if (g.dp > 0) {
    for (int i = 0; i < g.dp; ++i) *out++ = i < g.nd ? g.d[i] : '0';
  } else {
    *out++ = '0';
  }
  if (const int frac = g.nd - g.dp; frac > 0) {
    *out++ = '.';
    for (int i = 0; i < frac; ++i) {
      // A negative j is a zero between the point and the first digit: for 125 with dp -2, j runs
      // from -2 to 2 and gives 0.00125.
      const int j = g.dp + i;
      *out++ = j >= 0 ? g.d[j] : '0';
    }
  }
  return out;
}

char* PutJsonNumber(char* out, double v) {
  const ShortestDigits g = ShortestDigitsOf(v);
  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return PutExponentForm(out, g, 1);
  return PutPlainForm(out, g);
}

}  // namespace quenlark
