/*
 * Pins the text and JSON renderings of log values, durations, times and whole records to exact
 * strings. The value tables turn an input into a Value with ToLogValue and hand that one Value to
 * TextValue and JsonValue, so a row shows where the two forms part. Two tests go the other way and
 * give the output to a reader, ParseTextRecord or nlohmann::json, to show that the original string
 * comes back. The time and buffer tests write through a Sink directly, over a growing string or
 * over a fixed array.
 */
#include "logger/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "logger/record_parser.h"

namespace quenlark::logger::format {
namespace {

using namespace std::chrono_literals;

struct TextCase {
  std::string input;
  // Carries its own quotes when the text form needs them, whereas json has them in each row,
  // because JsonValue returns a complete JSON string.
  std::string text;  // as a text record writes it
  std::string json;  // as a JSON record writes it
};

// Quotes are expected for an empty string, blanks, equals signs, double quotes, invalid bytes,
// control characters such as tab or NUL, and unprintable code points such as U+200B. Printable
// non-ASCII text stays bare.
TEST(LoggerFormat, StringsAreBareOnlyWhenSafe) {
  // A backslash alone forces no quotes but is doubled once something else does: C:\dir stays bare,
  // while the one before a blank is written twice. For invalid UTF-8 the text form escapes each
  // byte and JSON puts one U+FFFD for each, so the cut sequence of two bytes gives two. DEL passes
  // raw in a bare text and becomes an escape once a blank brings the quotes.
  const std::vector<TextCase> cases = {
      {"abc", "abc", R"("abc")"},
      {"", R"("")", R"("")"},
      {"two words", R"("two words")", R"("two words")"},
      {"a=b", R"("a=b")", R"("a=b")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"(C:\dir)", R"("C:\\dir")"},
      {"back\\ slash", R"("back\\ slash")", R"("back\\ slash")"},
      {"tab\there", R"("tab\there")", R"("tab\there")"},
      {"line\nfeed\r", R"("line\nfeed\r")", R"("line\nfeed\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")", R"("nul\u0000x")"},
      {"bell\a\b\f\v", R"("bell\a\b\f\v")", R"("bell\u0007\u0008\u000c\u000b")"},
      {"del\x7f", "del\x7f", "\"del\x7f\""},
      {"del\x7f and blank", R"("del\x7f and blank")", "\"del\x7f and blank\""},
      {"/path/to/file.mp3", "/path/to/file.mp3", R"("/path/to/file.mp3")"},
      {"<tag>&", "<tag>&", R"("<tag>&")"},
      {"h\xc3\xa9llo", "h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
      {"\xe2\x9c\x85 done", "\"\xe2\x9c\x85 done\"", "\"\xe2\x9c\x85 done\""},
      {"bad\xff", R"("bad\xff")", R"("bad\ufffd")"},
      {"cut\xe2\x80", R"("cut\xe2\x80")", R"("cut\ufffd\ufffd")"},
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")", "\"nb\xc2\xa0sp\""},
      {"zw\xe2\x80\x8bsp", R"("zw\u200bsp")", "\"zw\xe2\x80\x8bsp\""},
      {"ls\xe2\x80\xa8", R"("ls\u2028")", R"("ls\u2028")"},
      {"c1\xc2\x85", R"("c1\u0085")", "\"c1\xc2\x85\""},
      {"pua\xf3\xb0\x80\x80", R"("pua\U000f0000")", "\"pua\xf3\xb0\x80\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Value v = ToLogValue(c.input);
    EXPECT_EQ(TextValue(v), c.text);
    EXPECT_EQ(JsonValue(v), c.json);
    // Quoting adds at least two characters, so the text differs from its input exactly when quotes
    // were needed. This covers the empty string too, whose text is a pair of quotes.
    EXPECT_EQ(NeedsQuoting(c.input), c.text != c.input);
  }
}

TEST(LoggerFormat, QuotedTextsReadBackUnchanged) {
  // Valid UTF-8 only: invalid bytes are shown as escapes of the bytes, which also read back.
  const std::vector<std::string> inputs = {"", "a b", "x=\"y\"", "multi\nline\ttext", "\x01\x1f\x7f",
                                           "\xe2\x80\xa8\xc2\xa0", "caf\xc3\xa9 au lait", "bad\xfe"};
  for (const auto& s : inputs) {
    // The same string serves as message and as attribute value, so both places are tested by one
    // record. The time does not matter here, hence the default Clock.
    std::string line = FormatRecord(false, Clock{}, Level::Info, s, {{"k", ToLogValue(s)}});
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    auto record = testing::ParseTextRecord(line);
    ASSERT_TRUE(record) << line;
    // Fields come in written order: 0 is the time, 1 the level, 2 the message and 3 the first
    // attribute.
    EXPECT_EQ((*record)[2].second, s);
    EXPECT_EQ((*record)[3].second, s);
  }
}

TEST(LoggerFormat, JsonStringsParseBackUnchanged) {
  // These inputs must be valid UTF-8, since JSON replaces a bad byte with U+FFFD and the
  // comparison would fail. The explicit length 3 keeps the leading NUL, which would otherwise end
  // the string at once.
  const std::vector<std::string> inputs = {"", "a \"b\" \\ c", std::string("\0\x01\x1f", 3), "\n\r\t",
                                           "\xe2\x80\xa8\xe2\x80\xa9", "\xf0\x9f\x8e\xb5 <&>"};
  for (const auto& s : inputs) {
    std::string json = JsonValue(ToLogValue(s));
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), s) << json;
  }
}

struct NumberCase {
  // A ready Value rather than a raw input, so that one table can mix types and also hold an
  // OtherValue, which is given its two forms directly.
  Value value;
  std::string text;
  std::string json;
};

// The two forms leave plain digits at different sizes. Text already writes 1e6 as 1e+06, while
// JSON keeps plain digits up to 1e20 and down to 0.000001, changing at 1e21 and 1e-7. Text pads
// the exponent to two digits, JSON does not.
TEST(LoggerFormat, NumbersAndOtherValues) {
  enum class Mode { First = 1, Second = 7 };
  // JSON has no number for NaN or the infinities, so there they become strings.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // List items are joined with blanks in the text form and the whole is then quoted if needed, so
  // [1 2 3] gets quotes and [] does not. A float is widened to double first, which is why 0.1f
  // shows more digits. The last row shows that converting a Value again leaves it unchanged.
  const std::vector<NumberCase> cases = {
      {ToLogValue(0), "0", "0"},
      {ToLogValue(-42), "-42", "-42"},
      {ToLogValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
      {ToLogValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615", "18446744073709551615"},
      {ToLogValue(static_cast<uint8_t>(200)), "200", "200"},
      {ToLogValue(true), "true", "true"},
      {ToLogValue(false), "false", "false"},
      {ToLogValue(1.5), "1.5", "1.5"},
      {ToLogValue(0.0), "0", "0"},
      {ToLogValue(-0.0), "-0", "-0"},
      {ToLogValue(3.0), "3", "3"},
      {ToLogValue(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004"},
      {ToLogValue(123456.0), "123456", "123456"},
      {ToLogValue(1e6), "1e+06", "1000000"},
      {ToLogValue(1234567.0), "1.234567e+06", "1234567"},
      {ToLogValue(1e20), "1e+20", "100000000000000000000"},
      {ToLogValue(1e21), "1e+21", "1e+21"},
      {ToLogValue(1.5e300), "1.5e+300", "1.5e+300"},
      {ToLogValue(0.0001), "0.0001", "0.0001"},
      {ToLogValue(0.00001), "1e-05", "0.00001"},
      {ToLogValue(0.000001), "1e-06", "0.000001"},
      {ToLogValue(1e-7), "1e-07", "1e-7"},
      {ToLogValue(-2.5e-10), "-2.5e-10", "-2.5e-10"},
      {ToLogValue(0.1f), "0.10000000149011612", "0.10000000149011612"},
      {ToLogValue(nan), "NaN", R"("NaN")"},
      {ToLogValue(inf), "+Inf", R"("+Inf")"},
      {ToLogValue(-inf), "-Inf", R"("-Inf")"},
      {ToLogValue(quenlark::Error("open x: No such file or directory")), R"("open x: No such file or directory")",
       R"("open x: No such file or directory")"},
      {ToLogValue(quenlark::Error("boom")), "boom", R"("boom")"},
      {ToLogValue(std::filesystem::path("/tmp/my sounds/a.mp3")), R"("/tmp/my sounds/a.mp3")",
       R"("/tmp/my sounds/a.mp3")"},
      {ToLogValue(Mode::Second), "7", "7"},
      {ToLogValue(std::optional<int>(5)), "5", "5"},
      {ToLogValue(std::optional<int>()), "<nil>", "null"},
      {ToLogValue(std::vector<int>{1, 2, 3}), R"("[1 2 3]")", "[1,2,3]"},
      {ToLogValue(std::vector<std::string>{"a b", "c"}), R"("[a b c]")", R"(["a b","c"])"},
      {ToLogValue(std::vector<int>{}), "[]", "[]"},
      {OtherValue("{x:1}", R"({"x":1})"), "{x:1}", R"({"x":1})"},
      {ToLogValue(ToLogValue(250ms)), "250ms", "250000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextValue(c.value), c.text);
    EXPECT_EQ(JsonValue(c.value), c.json);
  }
}

TEST(LoggerFormat, DurationsReadLikeTimeSpans) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  };
  // Below one second a single unit with a fraction is used; from one second up, hours, minutes and
  // seconds, with zeros kept after the first unit, as in 1h0m0s. The last row is the smallest
  // int64_t, whose magnitude does not fit in an int64_t.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xc2\xb5s"},
      {1us, "1\xc2\xb5s"},
      {1ms, "1ms"},
      {250ms, "250ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1001ms, "1.001s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {2h + 3min + 4005ms, "2h3m4.005s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    Value v = ToLogValue(c.d);
    EXPECT_EQ(TextValue(v), c.text);
    EXPECT_EQ(JsonValue(v), std::to_string(c.d.count()));
  }
  // Other units are converted to nanoseconds first.
  EXPECT_EQ(TextValue(ToLogValue(std::chrono::duration<double>(0.25))), "250ms");
}

TEST(LoggerFormat, TimesInBothForms) {
  // 2026-03-09T13:05:07Z
  const int64_t base = 1773061507;
  struct Case {
    Clock clock;
    std::string millis;
    std::string nanos;
  };
  // A Clock holds seconds since the epoch, nanoseconds and the offset from UTC in seconds: -19800
  // is -05:30 and moves 13:05:07 to 07:35:07. The first form cuts to three digits without
  // rounding, so 999999999 gives .999. The second drops trailing zeros, and the point too when
  // nothing is left.
  const std::vector<Case> cases = {
      {{base, 123456789, 3600}, "2026-03-09T14:05:07.123+01:00", "2026-03-09T14:05:07.123456789+01:00"},
      {{base, 120000000, 0}, "2026-03-09T13:05:07.120+00:00", "2026-03-09T13:05:07.12+00:00"},
      {{base, 0, 0}, "2026-03-09T13:05:07.000+00:00", "2026-03-09T13:05:07+00:00"},
      {{base, 999999999, -19800}, "2026-03-09T07:35:07.999-05:30", "2026-03-09T07:35:07.999999999-05:30"},
      // The local date differs from the UTC date.
      {{base + 11 * 3600, 5000000, 3 * 3600}, "2026-03-10T03:05:07.005+03:00", "2026-03-10T03:05:07.005+03:00"},
      {{0, 0, 0}, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00+00:00"},
      {{951782400, 1000, 0}, "2000-02-29T00:00:00.000+00:00", "2000-02-29T00:00:00.000001+00:00"},
  };
  for (const auto& c : cases) {
    std::string a, b;
    Sink sa(a), sb(b);
    AppendTimeMillis(sa, c.clock);
    AppendTimeNanos(sb, c.clock);
    EXPECT_EQ(a, c.millis);
    EXPECT_EQ(b, c.nanos);
  }
}

TEST(LoggerFormat, WholeRecordsInBothForms) {
  const Clock t{1773061507, 5000000, 0};
  // The order here must be the order in the output. The last key contains a blank, so the text
  // form has to quote the key as well as it would a value.
  std::vector<Attr> attrs = {{"soundID", ToLogValue("s-1")},
                             {"size", ToLogValue(4096)},
                             {"volume", ToLogValue(-2.5)},
                             {"loop", ToLogValue(false)},
                             {"elapsed", ToLogValue(250ms)},
                             {"error", ToLogValue(quenlark::Error("open a.mp3: No such file or directory"))},
                             {"odd key", ToLogValue("v")}};
  EXPECT_EQ(FormatRecord(false, t, Level::Warn, "Sound registered successfully", attrs),
            "time=2026-03-09T13:05:07.005+00:00 level=WARN msg=\"Sound registered successfully\" soundID=s-1 "
            "size=4096 volume=-2.5 loop=false elapsed=250ms error=\"open a.mp3: No such file or directory\" "
            "\"odd key\"=v\n");
  std::string json = FormatRecord(true, t, Level::Error, "Failed", attrs);
  EXPECT_EQ(json,
            "{\"time\":\"2026-03-09T13:05:07.005+00:00\",\"level\":\"ERROR\",\"msg\":\"Failed\",\"soundID\":\"s-1\","
            "\"size\":4096,\"volume\":-2.5,\"loop\":false,\"elapsed\":250000000,"
            "\"error\":\"open a.mp3: No such file or directory\",\"odd key\":\"v\"}\n");
  // The comparison above only proves equality with a hand-written string; this proves that the
  // string is valid JSON.
  EXPECT_FALSE(nlohmann::json::parse(json, nullptr, false).is_discarded());

  EXPECT_EQ(FormatRecord(false, t, Level::Debug, "Ready", {}), "time=2026-03-09T13:05:07.005+00:00 level=DEBUG msg=Ready\n");
  EXPECT_EQ(FormatRecord(true, t, Level::Info, "", {}),
            "{\"time\":\"2026-03-09T13:05:07.005+00:00\",\"level\":\"INFO\",\"msg\":\"\"}\n");
}

TEST(LoggerFormat, FixedSinkCutsInsteadOfOverrunning) {
  char buf[8];
  Sink out(buf, sizeof buf);
  AppendQuoted(out, "a long text that does not fit");
  // The opening quote and the seven characters of "a long " fill the eight bytes. Neither a
  // closing quote nor a terminator is added, so the result must be read through view() and not as
  // a C string.
  EXPECT_EQ(out.view(), "\"a long ");
  EXPECT_TRUE(out.truncated());
}

}  // namespace
}  // namespace quenlark::logger::format
