/*
 * Checks the decoder against the edges of valid UTF-8 and against malformed input, then sends
 * every scalar value through Append and Decode and back. Decode looks at the front of its input
 * only and reports value, width and validity.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace quenlark::utf8 {
namespace {

TEST(Utf8, DecodesStrictly) {
  struct Case {
    std::string_view bytes;
    char32_t value;
    int width;
    bool valid;
  };
  // Malformed input has width 1 however long the broken sequence is, so a caller stepping by width
  // moves on by one byte and tries again. For a valid one, E2 82 AC gives 0x2000 + 0x80 + 0x2C =
  // 0x20AC, width 3, whatever follows.
  const Case cases[] = {
      {"A", 'A', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xE2\x82\xAC tail", 0x20AC, 3, true},  // only the first code point
      // Overlong forms.
      {"\xC0\x80", kReplacement, 1, false},
      {"\xC1\xBF", kReplacement, 1, false},
      {"\xE0\x9F\xBF", kReplacement, 1, false},
      {"\xF0\x8F\xBF\xBF", kReplacement, 1, false},
      // Surrogates and beyond U+10FFFF.
      {"\xED\xA0\x80", kReplacement, 1, false},
      {"\xED\xBF\xBF", kReplacement, 1, false},
      {"\xF4\x90\x80\x80", kReplacement, 1, false},
      {"\xF5\x80\x80\x80", kReplacement, 1, false},
      {"\xFF", kReplacement, 1, false},
      // A lone continuation byte, and sequences cut short or broken.
      {"\x80", kReplacement, 1, false},
      {"\xC3", kReplacement, 1, false},
      {"\xE2\x82", kReplacement, 1, false},
      {"\xF0\x9F\x98", kReplacement, 1, false},
      {"\xE2\x28\xA1", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    const Rune r = Decode(c.bytes);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.bytes);
    // ValidLength gives 0 for malformed input, where Decode still gives width 1.
    EXPECT_EQ(ValidLength(c.bytes), c.valid ? static_cast<std::size_t>(c.width) : 0u);
  }
}

TEST(Utf8, AppendRoundTripsEveryScalarValue) {
  std::string out;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    // Surrogates are not scalar values; Append writes the replacement character for them, so they
    // could not come back unchanged.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    out.clear();
    Append(out, r);
    const Rune back = Decode(out);
    ASSERT_TRUE(back.valid) << std::hex << static_cast<uint32_t>(r);
    ASSERT_EQ(back.value, r);
    ASSERT_EQ(static_cast<std::size_t>(back.width), out.size());
  }
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    out.clear();
    Append(out, bad);
    // These three bytes are U+FFFD in UTF-8.
    EXPECT_EQ(out, "\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace quenlark::utf8
