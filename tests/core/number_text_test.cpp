/*
 * Pins the exact text of the number writers: padded decimals, and floating-point values in
 * exponent, plain and JSON form. The writers fill a caller's buffer, and their return value marks
 * where the text ends.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quenlark {
namespace {

TEST(NumberText, DecimalsAreZeroPaddedToTheirWidth) {
  struct Case {
    uint64_t v;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {0, 1, "0"},       {7, 2, "07"}, {2026, 4, "2026"}, {12345, 2, "12345"},
      {std::numeric_limits<uint64_t>::max(), 1, "18446744073709551615"}, {5, 20, "00000000000000000005"},
  };
  // The width is a minimum, never a cut: 7 at width 2 becomes "07", while 12345 at width 2 stays
  // whole.
  for (const Case& c : cases) {
    char buf[24];
    EXPECT_EQ(std::string(buf, PutDecimal(buf, c.v, c.width)), c.text) << c.v;
  }
}

// The extremes of each form, which must also fit the room the header promises.
TEST(NumberText, ShortestFormsOfTheExtremesFitTheirRoom) {
  struct Case {
    double v;
    std::string exponent;  // with two exponent digits at least
    std::string plain;     // empty where the plain form would not fit the room
    std::string json;
  };
  const Case cases[] = {
      {0.0, "0e+00", "0", "0"},
      {-0.0, "-0e+00", "-0", "-0"},
      {1e-7, "1e-07", "0.0000001", "1e-7"},
      {-1.2345678901234566e-7, "-1.2345678901234566e-07", "-0.00000012345678901234566", "-1.2345678901234566e-7"},
      {-9.999999999999998e21, "-9.999999999999998e+21", "-9999999999999998000000", "-9.999999999999998e+21"},
      {36028797018963968.0, "3.602879701896397e+16", "36028797018963970", "36028797018963970"},
      {5e-324, "5e-324", "", "5e-324"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308", "", "-2.2250738585072014e-308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308", "", "-1.7976931348623157e+308"},
  };
  // The plain form fills up with zeros after the shortest digits, so 36028797018963968 ends in 70.
  // JSON keeps that one plain but switches to an exponent for 1e-7 and 9.999999999999998e21,
  // written without padding: e-7, not e-07.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ShortestDigits g = ShortestDigitsOf(c.v);
    char buf[kFloatTextRoom];
    EXPECT_EQ(std::string(buf, PutExponentForm(buf, g, 2)), c.exponent);
    if (!c.plain.empty()) {
      EXPECT_EQ(std::string(buf, PutPlainForm(buf, g)), c.plain);
    }
    EXPECT_EQ(std::string(buf, PutJsonNumber(buf, c.v)), c.json);
  }
}

}  // namespace
}  // namespace quenlark
