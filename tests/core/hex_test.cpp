/*
 * Checks hex encoding over all 256 byte values, decoding each pair of digits back to its byte, and
 * then the value of every possible character as a digit.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace quenlark {
namespace {

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigits) {
  std::array<unsigned char, 256> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
  const std::string text = HexEncode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Two digits per byte put byte 0x9e at offset 316.
  EXPECT_EQ(text.substr(2 * 0x9e, 8), "9e9fa0a1");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]), static_cast<int>(i)) << i;
  }
  EXPECT_EQ(HexEncode({}), "");
}

TEST(Hex, DigitValuesOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int want = -1;
    if (ch >= '0' && ch <= '9') want = ch - '0';
    if (ch >= 'a' && ch <= 'f') want = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') want = ch - 'A' + 10;
    EXPECT_EQ(HexValue(ch), want) << c;
  }
  // 0x1b gives 'b', so only the low four bits choose the digit; both functions must also stay
  // usable in constant expressions.
  static_assert(HexDigit(0x1b) == 'b' && HexValue('F') == 15);
}

}  // namespace
}  // namespace quenlark
