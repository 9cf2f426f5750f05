/*
 * Pins down how configuration text is read into records and how records are written back, using
 * literal JSON and exact expected output. Reading tests go through MustDecode, or call
 * DecodeConfigJSON directly where a failure is expected. Writing tests build records by hand and
 * compare the whole text, or cut a single value out of it with EncodedVolume or EncodedName.
 * Several of them feed the output to the reader again, which holds the two directions to the same
 * rules. Error messages are compared word for word, so rewording one means changing the
 * expectations here.
 */
#include "config/config.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf8.h"

namespace quenlark::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// successful result. A failed read is recorded without stopping the test, and the caller goes on
// with a default Config.
Config MustDecode(std::string_view text) {
  auto cfg = DecodeConfigJSON(text);
  EXPECT_TRUE(cfg) << text << "\n-> " << cfg.error().message();
  return cfg ? *cfg : Config{};
}

TEST(DecodeConfigJSON, ReadsEveryField) {
  Config cfg = MustDecode(R"({
    "audio": {"sampleRate": 48000},
    "collections": [{
      "id": "c1", "name": "Main", "soundwave_color": "#11111111", "progress_bar_color": "#22222222",
      "text_color": "#33333333", "background_color": "#44444444",
      "sounds": [{"id": "s1", "label": "Bell", "file": "sounds/bell.mp3", "loop": true,
                  "multi_shoot": true, "volume": 0.25, "position": 3, "background_color": "#a",
                  "text_color": "#b", "progress_bar_color": "#c", "soundwave_color": "#d"}]
    }]})");
  EXPECT_EQ(cfg.Audio.SampleRate, 48000);
  ASSERT_EQ(cfg.Collections.size(), 1u);
  const Collection& c = cfg.Collections[0];
  EXPECT_EQ(c.ID, "c1");
  EXPECT_EQ(c.Name, "Main");
  EXPECT_EQ(c.SoundWaveColor, "#11111111");
  EXPECT_EQ(c.ProgressBarColor, "#22222222");
  EXPECT_EQ(c.TextColor, "#33333333");
  EXPECT_EQ(c.BackgroundColor, "#44444444");
  ASSERT_TRUE(c.Sounds.has_value());
  ASSERT_EQ(c.Sounds->size(), 1u);
  const Sound& s = (*c.Sounds)[0];
  // Filled by position, so the values must follow the declaration order of Sound. The colours come
  // as background, text, progress bar, soundwave, and their four distinct texts would expose two
  // that were swapped.
  Sound want{"s1", "Bell", "sounds/bell.mp3", true, true, 0.25, 3, "#a", "#b", "#c", "#d"};
  EXPECT_EQ(s, want);
}

TEST(DecodeConfigJSON, KeysMatchRegardlessOfCaseAndUnknownKeysAreIgnored) {
  // One unknown member follows a known one and another stands before SOUNDS, so skipping must stop
  // exactly at the end of the skipped value or Multi_Shoot is never reached.
  Config cfg = MustDecode(R"({"AUDIO": {"SampleRATE": 22050, "extra": [1, {"x": null}]},
    "Collections": [{"ID": "x", "Name": "n", "unknown": {"deep": [true]}, "SOUNDS": [{"Multi_Shoot": true}]}]})");
  EXPECT_EQ(cfg.Audio.SampleRate, 22050);
  ASSERT_EQ(cfg.Collections.size(), 1u);
  EXPECT_EQ(cfg.Collections[0].ID, "x");
  EXPECT_EQ(cfg.Collections[0].Name, "n");
  ASSERT_TRUE(cfg.Collections[0].Sounds);
  EXPECT_TRUE((*cfg.Collections[0].Sounds)[0].MultiShoot);

  // Later members win, in file order, whatever their letter case.
  EXPECT_EQ(MustDecode(R"({"collections": [{"name": "a", "NAME": "b"}]})").Collections[0].Name, "b");
  // Both orders are needed. If an exact-case key took precedence over a later one, this check
  // would still pass, but the one before it would give "a".
  EXPECT_EQ(MustDecode(R"({"collections": [{"NAME": "a", "name": "b"}]})").Collections[0].Name, "b");
  // Letters that fold to ASCII ones outside ASCII: the Kelvin sign and the long s.
  EXPECT_EQ(MustDecode("{\"collections\": [{\"bac\xE2\x84\xAAground_color\": \"k\", \"\xC5\xBFounds\": []}]}")
                .Collections[0].BackgroundColor,
            "k");
}

TEST(DecodeConfigJSON, AbsentAndNullLeaveZeroValues) {
  Config empty = MustDecode("{}");
  EXPECT_EQ(empty.Audio.SampleRate, 0);
  EXPECT_TRUE(empty.Collections.empty());

  // A null leaves its field at the default but still counts as an element when it stands in a
  // list. So collections gets three entries, the last a default Collection, and the second sounds
  // list gets two.
  Config nulls = MustDecode(R"({"audio": null, "collections": [{"id": null, "sounds": null},
     {"sounds": [null, {"volume": null, "loop": null, "position": null}]}, null]})");
  ASSERT_EQ(nulls.Collections.size(), 3u);
  EXPECT_EQ(nulls.Collections[0].ID, "");
  EXPECT_FALSE(nulls.Collections[0].Sounds.has_value());  // null: a list never filled
  ASSERT_TRUE(nulls.Collections[1].Sounds.has_value());
  EXPECT_EQ(nulls.Collections[1].Sounds->size(), 2u);
  EXPECT_EQ((*nulls.Collections[1].Sounds)[1], Sound{});
  EXPECT_EQ(nulls.Collections[2], Collection{});

  // A missing sounds member leaves the optional unset, just as null does, while [] sets it to an
  // empty list. The writer keeps the two apart as null and [], so merging them here would break
  // the round trip.
  EXPECT_FALSE(MustDecode(R"({"collections": [{}]})").Collections[0].Sounds.has_value());
  auto emptyList = MustDecode(R"({"collections": [{"sounds": []}]})").Collections[0].Sounds;
  ASSERT_TRUE(emptyList.has_value());
  EXPECT_TRUE(emptyList->empty());
  EXPECT_TRUE(MustDecode(R"({"collections": null})").Collections.empty());
  // The whole document may be null too, with blanks around it, and then gives a default Config
  // instead of a type error.
  EXPECT_EQ(MustDecode(" null ").Audio.SampleRate, 0);
}

TEST(DecodeConfigJSON, NumbersFollowTheFieldTypes) {
  // The minus sign is accepted on zero, and the result is plain 0 because int64_t has no negative
  // zero.
  EXPECT_EQ(MustDecode(R"({"audio": {"sampleRate": -0}})").Audio.SampleRate, 0);
  // Both ends of int64_t must be read exactly. A detour through double would round
  // 9223372036854775807 up to 2^63, which no longer fits the field.
  EXPECT_EQ(MustDecode(R"({"audio": {"sampleRate": 9223372036854775807}})").Audio.SampleRate,
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(MustDecode(R"({"audio": {"sampleRate": -9223372036854775808}})").Audio.SampleRate,
            std::numeric_limits<int64_t>::min());
  // Pastes the number unquoted into a configuration with one sound and returns the volume read
  // from it, so the reader meets the exact spelling given.
  auto volume = [](std::string_view v) {
    std::string text = R"({"collections": [{"sounds": [{"volume": )" + std::string(v) + "}]}]}";
    return (*MustDecode(text).Collections[0].Sounds)[0].Volume;
  };
  EXPECT_EQ(volume("1"), 1.0);
  EXPECT_EQ(volume("0.1"), 0.1);
  EXPECT_EQ(volume("2.5e-3"), 0.0025);
  // This is 2^64, one more than the largest unsigned 64-bit integer, so a whole number meant for a
  // double can't be read by way of an integer type.
  EXPECT_EQ(volume("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(volume("5e-324"), 5e-324);  // the smallest subnormal
  // 0.0 and -0.0 compare equal, so this checks the value and not the sign.
  EXPECT_EQ(volume("-0.0"), 0.0);
}

TEST(DecodeConfigJSON, WrongTypesAndSyntaxErrorsFailTheWholeRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The character named is the one that can't continue the text: in 01 the 0 is already a complete
  // number, so the 1 is reported as following a finished pair. A byte outside ASCII is shown as
  // the character with that code, so the leading EF of a byte order mark appears as U+00EF,
  // written C3 AF. A mismatch quotes the number when the field is numeric but can't take it, as
  // with 1e3 for an int64, even though its value is whole. For string, bool or record fields it
  // just says "number".
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {"{\"audio\": {", "unexpected end of JSON input"},
      {"{\"collections\": [{\"name\": \"abc", "unexpected end of JSON input"},
      {"{\"audio\": {\"sampleRate\": -", "unexpected end of JSON input"},
      {"{\"audio\": nul", "unexpected end of JSON input"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{\"collections\": [],}", "invalid character '}' looking for beginning of object key string"},
      {"{\"collections\" []}", "invalid character '[' after object key"},
      {"{\"collections\": [] \"audio\": {}}", "invalid character '\"' after object key:value pair"},
      {"{\"collections\": [{} {}]}", "invalid character '{' after array element"},
      {"{\"collections\": [{},]}", "invalid character ']' looking for beginning of value"},
      {"{\"audio\": {\"sampleRate\": 01}}", "invalid character '1' after object key:value pair"},
      {"{\"audio\": {\"sampleRate\": -x}}", "invalid character 'x' in numeric literal"},
      {"{\"audio\": {\"sampleRate\": 1.}}", "invalid character '}' after decimal point in numeric literal"},
      {"{\"audio\": {\"sampleRate\": 1e+}}", "invalid character '}' in exponent of numeric literal"},
      {"{\"audio\": {\"sampleRate\": tru}}", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"x\": \"a\tb\"}", "invalid character '\\t' in string literal"},
      {"{\"x\": \"a\\qb\"}", "invalid character 'q' in string escape code"},
      {"{\"x\": \"\\u12g4\"}", "invalid character 'g' in \\u hexadecimal character escape"},
      {"{\"x\": 'a'}", "invalid character '\\'' looking for beginning of value"},
      {"{\x01}", "invalid character '\\x01' looking for beginning of object key string"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[]", "json: cannot unmarshal array into value of type Config"},
      {"\"text\"", "json: cannot unmarshal string into value of type Config"},
      {R"({"audio": {"sampleRate": 44100.0}})", "json: cannot unmarshal number 44100.0 into field audio.sampleRate of type int64"},
      {R"({"audio": {"sampleRate": 1e3}})", "json: cannot unmarshal number 1e3 into field audio.sampleRate of type int64"},
      {R"({"audio": {"sampleRate": "44100"}})", "json: cannot unmarshal string into field audio.sampleRate of type int64"},
      {R"({"audio": {"sampleRate": 9223372036854775808}})", "json: cannot unmarshal number 9223372036854775808 into field audio.sampleRate of type int64"},
      {R"({"audio": {"sampleRate": -9223372036854775809}})", "json: cannot unmarshal number -9223372036854775809 into field audio.sampleRate of type int64"},
      {R"({"audio": []})", "json: cannot unmarshal array into field audio of type Audio"},
      {R"({"collections": {}})", "json: cannot unmarshal object into field collections of type []Collection"},
      {R"({"collections": [5]})", "json: cannot unmarshal number into field collections[0] of type Collection"},
      {R"({"collections": [{"name": 5}]})", "json: cannot unmarshal number into field collections[0].name of type string"},
      {R"({"collections": [{"sounds": {}}]})", "json: cannot unmarshal object into field collections[0].sounds of type []Sound"},
      {R"({"collections": [{}, {"sounds": [{}, {"position": 2.5}]}]})",
       "json: cannot unmarshal number 2.5 into field collections[1].sounds[1].position of type int64"},
      {R"({"collections": [{"sounds": [{"volume": "1"}]}]})", "json: cannot unmarshal string into field collections[0].sounds[0].volume of type float64"},
      {R"({"collections": [{"sounds": [{"loop": 1}]}]})", "json: cannot unmarshal number into field collections[0].sounds[0].loop of type bool"},
      {R"({"collections": [{"sounds": [{"volume": 1e400}]}]})", "json: cannot unmarshal number 1e400 into field collections[0].sounds[0].volume of type float64"},
      // The first mismatch is the one reported.
      {R"({"audio": {"sampleRate": "x"}, "collections": 5})", "json: cannot unmarshal string into field audio.sampleRate of type int64"},
      // A syntax error anywhere wins over an earlier type mismatch, even inside a skipped member.
      {R"({"audio": {"sampleRate": "x"}, "collections": [})", "invalid character '}' looking for beginning of value"},
      {R"({"audio": {"sampleRate": "x"}, "other": [{"a": [1, 2,]}]})", "invalid character ']' looking for beginning of value"},
  };
  // The assertion ends the test at the first text that reads successfully, because the next line
  // needs a result that holds an error. Streaming the text shows which row failed.
  for (const auto& c : cases) {
    auto cfg = DecodeConfigJSON(c.text);
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_EQ(cfg.error().message(), c.error) << c.text;
  }
}

TEST(DecodeConfigJSON, UnknownMembersAreCheckedAndSkippedWhateverTheirShape) {
  // Skipped values must be well formed but are not converted: 1e400 passes here as the unknown x,
  // while the same number as a volume is an error. The raw string keeps its backslashes, so the
  // reader itself has to step over \" without ending the string early.
  Config cfg = MustDecode(R"({"extra": {"a": [1, -2.5e-3, true, false, null, "s\"\\\u00e9", {}, []], "b": {"c": {}}},
                              "audio": {"sampleRate": 48000, "bits": [16]},
                              "collections": [{"id": "c", "more": [[[]]], "sounds": [{"volume": 1e-400, "x": 1e400}]}]})");
  EXPECT_EQ(cfg.Audio.SampleRate, 48000);
  ASSERT_EQ(cfg.Collections.size(), 1u);
  EXPECT_EQ(cfg.Collections[0].ID, "c");
  EXPECT_EQ((*cfg.Collections[0].Sounds)[0].Volume, 0.0);  // too small for a double: zero
  // Deep nesting in a skipped member costs no stack.
  std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(DecodeConfigJSON(deep));
}

TEST(DecodeConfigJSON, InvalidUTF8AndLoneSurrogatesReadAsReplacementCharacters) {
  // The literal is split after \xFF because a hex escape would otherwise take the following b as
  // another digit. The id holds a high and a low surrogate parted by x, so they form no pair and
  // each becomes U+FFFD. The text colour holds a real pair: 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600, which is F0 9F 98 80 in UTF-8.
  Config cfg = MustDecode("{\"collections\": [{\"name\": \"a\xFF" "b\", \"id\": \"\\ud800x\\udc00\", "
                          "\"text_color\": \"\\ud83d\\ude00\"}]}");
  EXPECT_EQ(cfg.Collections[0].Name, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(cfg.Collections[0].ID, "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(cfg.Collections[0].TextColor, "\xF0\x9F\x98\x80");
  // Outside strings such bytes stay syntax errors.
  EXPECT_FALSE(DecodeConfigJSON("{\xFF}"));
}

TEST(DecodeConfigJSON, RepeatedListsReuseAndTrimEarlierElements) {
  // The second list is read over the first. Its one object sets the id of element 0 to "c" but has
  // no name, so "A" stays from the first list, and the element with id "b" is cut off.
  Config cfg = MustDecode(R"({"collections": [{"id": "a", "name": "A"}, {"id": "b"}],
                              "collections": [{"id": "c"}]})");
  ASSERT_EQ(cfg.Collections.size(), 1u);
  EXPECT_EQ(cfg.Collections[0].ID, "c");
  EXPECT_EQ(cfg.Collections[0].Name, "A");
}

// Leaves the label, file, colours and both flags at their defaults, which the writer still puts
// out as "" and false.
Sound MakeSound(std::string id, double volume, int64_t position) {
  Sound s;
  s.ID = std::move(id);
  s.Volume = volume;
  s.Position = position;
  return s;
}

TEST(EncodeConfigJSON, WritesTheExactLayout) {
  Config cfg;
  cfg.Audio.SampleRate = 44100;
  Collection c;
  c.ID = "c1";
  c.Name = "Fx & <Tools>";
  c.SoundWaveColor = "#1";
  c.ProgressBarColor = "#2";
  c.TextColor = "#3";
  c.BackgroundColor = "#4";
  // Position 0 is left out of the output altogether, while the second sound's 7 is written.
  // Reading the text back restores the 0 because an absent member leaves the default.
  Sound s{"s1", "Bell", "bell.mp3", true, false, 1.0, 0, "#a", "#b", "#c", "#d"};
  Sound t = MakeSound("s2", 0.25, 7);
  c.Sounds = std::vector<Sound>{s, t};
  cfg.Collections.push_back(c);
  Collection never;
  never.ID = "c2";
  cfg.Collections.push_back(never);
  Collection empty;
  empty.ID = "c3";
  // Creates a list that is present but empty, written as []. The collection before it never sets
  // its list and is written as null.
  empty.Sounds.emplace();
  cfg.Collections.push_back(empty);

  auto out = EncodeConfigJSON(cfg);
  ASSERT_TRUE(out);
  // The comparison covers member order, the two-space indent and the missing newline at the end.
  // Note that sounds comes before the collection's colours, and that 1.0 is written as 1.
  EXPECT_EQ(*out, R"({
  "audio": {
    "sampleRate": 44100
  },
  "collections": [
    {
      "id": "c1",
      "name": "Fx \u0026 \u003cTools\u003e",
      "sounds": [
        {
          "id": "s1",
          "label": "Bell",
          "file": "bell.mp3",
          "loop": true,
          "multi_shoot": false,
          "volume": 1,
          "background_color": "#a",
          "text_color": "#b",
          "progress_bar_color": "#c",
          "soundwave_color": "#d"
        },
        {
          "id": "s2",
          "label": "",
          "file": "",
          "loop": false,
          "multi_shoot": false,
          "volume": 0.25,
          "position": 7,
          "background_color": "",
          "text_color": "",
          "progress_bar_color": "",
          "soundwave_color": ""
        }
      ],
      "soundwave_color": "#1",
      "progress_bar_color": "#2",
      "text_color": "#3",
      "background_color": "#4"
    },
    {
      "id": "c2",
      "name": "",
      "sounds": null,
      "soundwave_color": "",
      "progress_bar_color": "",
      "text_color": "",
      "background_color": ""
    },
    {
      "id": "c3",
      "name": "",
      "sounds": [],
      "soundwave_color": "",
      "progress_bar_color": "",
      "text_color": "",
      "background_color": ""
    }
  ]
})");
  // What was written reads back to the same records.
  EXPECT_EQ(MustDecode(*out), cfg);
}

TEST(EncodeConfigJSON, EmptyConfigMatchesTheDefaultLayout) {
  Config cfg;
  cfg.Audio.SampleRate = 44100;
  auto out = EncodeConfigJSON(cfg);
  ASSERT_TRUE(out);
  // Collections is a plain list with no unset state, so an empty one is written as [] and not as
  // null.
  EXPECT_EQ(*out, "{\n  \"audio\": {\n    \"sampleRate\": 44100\n  },\n  \"collections\": []\n}");
}

// Returns the number exactly as written, or the error text behind "error: ", so callers can
// compare both outcomes as strings. The search key is 10 characters long, and the number ends at
// the next comma because background_color follows when position is 0.
std::string EncodedVolume(double v) {
  Config cfg;
  Collection c;
  c.Sounds = std::vector<Sound>{MakeSound("", v, 0)};
  cfg.Collections.push_back(c);
  auto out = EncodeConfigJSON(cfg);
  if (!out) return "error: " + out.error().message();
  auto at = out->find("\"volume\": ");
  return out->substr(at + 10, out->find(',', at) - at - 10);
}

TEST(EncodeConfigJSON, VolumeIsTheShortestRoundTripText) {
  // Plain notation covers magnitudes from 1e-6 up to but not including 1e21, and the exponent
  // form, without leading zeros, takes over outside that range. Shortest means the fewest digits
  // that read back to the same double: near 2^55 = 36028797018963968 the neighbours are 4 below
  // and 8 above, so 36028797018963970 still lands on it.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},          {0.5, "0.5"},       {0.25, "0.25"},        {0.0, "0"},
      {-0.0, "-0"},        {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"}, {1e-7, "1e-7"},  {1.5e-9, "1.5e-9"},    {1e-10, "1e-10"},
      {123456789.0, "123456789"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"}, {5e-324, "5e-324"},
      // Past 2^53 the shortest digits are padded with zeros, not written out in full.
      {36028797018963968.0, "36028797018963970"}, {1152921504606846976.0, "1152921504606847000"},
      {9007199254740994.0, "9007199254740994"}, {1.2345678901234567e20, "123456789012345670000"},
      // The longest plain forms.
      {-9.999999999999999e20, "-999999999999999900000"},
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
  };
  // Comparing text and not numbers is what tells "-0" from "0" here.
  for (auto [v, want] : cases) EXPECT_EQ(EncodedVolume(v), want) << v;
}

// JSON has no spelling for these values, so one such volume makes the whole write fail instead of
// producing text that couldn't be read.
TEST(EncodeConfigJSON, NonFiniteVolumeFails) {
  EXPECT_EQ(EncodedVolume(std::nan("")), "error: json: unsupported value: NaN");
  EXPECT_EQ(EncodedVolume(INFINITY), "error: json: unsupported value: +Inf");
  EXPECT_EQ(EncodedVolume(-INFINITY), "error: json: unsupported value: -Inf");
}

// Returns the name with its quotes and escapes. The key is 8 characters long, and the end is
// sought as a comma plus a line break: a name may contain a comma, but a line break inside it is
// written as \n and can't match.
std::string EncodedName(std::string name) {
  Config cfg;
  Collection c;
  c.Name = std::move(name);
  cfg.Collections.push_back(c);
  auto out = EncodeConfigJSON(cfg);
  auto at = out->find("\"name\": ");
  return out->substr(at + 8, out->find(",\n", at) - at - 8);
}

TEST(EncodeConfigJSON, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},          // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"}, // encoded surrogate
      {"\xE2\x82", R"("\ufffd\ufffd")"},          // cut short
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},       // a real U+FFFD stays as it is      // Long runs: special bytes past the first sixteen, and at the very end.
      {std::string(17, 'a') + "&" + std::string(16, 'b') + "\"", "\"" + std::string(17, 'a') + "\\u0026" + std::string(16, 'b') + "\\\"\""},
      {std::string(31, 'x') + "\xFF", "\"" + std::string(31, 'x') + "\\ufffd\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EncodedName(in), want) << in;
  // The escapes read back to the original text.
  Config back = MustDecode("{\"collections\": [{\"name\": " + EncodedName("Fx & <Tools>\xE2\x80\xA8") + "}]}");
  EXPECT_EQ(back.Collections[0].Name, "Fx & <Tools>\xE2\x80\xA8");
}

// A name made valid with utf8::ToValid is the name the configuration reads back: what a copy
// is named after it is what the stored path says.
TEST(EncodeConfigJSON, TextMadeValidReadsBackUnchanged) {
  const std::string cases[] = {
      "sounds/caf\xC3\xA9.mp3", "sounds/caf\xE9.mp3", "\xE2\x82.mp3", "\xC0\xAF/x", "\xED\xA0\x80", "\xFF\xFE", "",
  };
  // Two passes per text. The first stores it as given and expects the reader to return what
  // utf8::ToValid makes of it. The second stores the repaired text and expects it back unchanged.
  for (const std::string& in : cases) {
    Sound s;
    s.File = in;
    Collection c;
    c.Sounds = std::vector<Sound>{s};
    Config cfg;
    cfg.Collections = {c};
    auto out = EncodeConfigJSON(cfg);
    ASSERT_TRUE(out) << in;
    const std::string read = (*MustDecode(*out).Collections[0].Sounds)[0].File;
    EXPECT_EQ(utf8::ToValid(in), read) << in;
    // The collection and the configuration hold copies, so the new file name reaches the writer
    // only after both are assigned again.
    s.File = utf8::ToValid(in);
    c.Sounds = std::vector<Sound>{s};
    cfg.Collections = {c};
    EXPECT_EQ((*MustDecode(*EncodeConfigJSON(cfg)).Collections[0].Sounds)[0].File, s.File) << in;
  }
  EXPECT_EQ(utf8::ToValid("caf\xC3\xA9.mp3"), "caf\xC3\xA9.mp3");
  EXPECT_EQ(utf8::ToValid("caf\xE9.mp3"), "caf\xEF\xBF\xBD.mp3");
}

TEST(EncodeConfigJSON, TextsThatGrowSixfoldStillFitAndReadBack) {
  // Every byte of these becomes a six-character escape.
  const std::string control(5000, '\x01');
  // Reads back as 5000 replacement characters of three bytes each, so the decoded name is 15,000
  // bytes and differs from what was stored.
  const std::string invalid(5000, '\xFF');
  Config cfg;
  Collection c;
  c.ID = control;
  c.Name = invalid;
  Sound s;
  s.ID = control;
  s.Label = invalid;
  s.File = std::string(3000, '<');
  s.Volume = -1.2345678901234567e-300;
  s.Position = std::numeric_limits<int64_t>::min();
  // The escaped texts take 78,000 characters per sound (30,000 + 30,000 + 18,000). Three sounds
  // plus the collection's own 60,000 make 294,000, and two collections 588,000.
  c.Sounds = std::vector<Sound>(3, s);
  cfg.Collections.assign(2, c);
  auto out = EncodeConfigJSON(cfg);
  ASSERT_TRUE(out);
  // Looks at the leading digits alone; the exact value is checked after reading back.
  EXPECT_NE(out->find("\"volume\": -1.234567890123456"), std::string::npos);
  Config back = MustDecode(*out);
  std::string replaced;
  for (int i = 0; i < 5000; ++i) replaced += "\xEF\xBF\xBD";
  // The last collection and its last sound are inspected, since they come through intact only if
  // the text before them was written and read correctly.
  ASSERT_EQ(back.Collections.size(), 2u);
  EXPECT_EQ(back.Collections[1].ID, control);
  EXPECT_EQ(back.Collections[1].Name, replaced);
  const Sound& got = (*back.Collections[1].Sounds)[2];
  EXPECT_EQ(got.Label, replaced);
  EXPECT_EQ(got.File, s.File);
  EXPECT_EQ(got.Volume, s.Volume);
  EXPECT_EQ(got.Position, s.Position);
  // Room that runs out at any point is grown, never overrun.
  for (std::size_t room : {0, 1, 100, 5000, 40000}) {
    auto again = detail::EncodeConfigJSON(cfg, room);
    ASSERT_TRUE(again);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both huge texts.
    EXPECT_TRUE(*again == *out) << room;
  }
}

}  // namespace
}  // namespace quenlark::config
