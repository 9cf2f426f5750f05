/*
 * Pins how colours are written as text and read back: the validity check, the choice among
 * candidate texts, parsing, formatting and replacing the alpha. The later tests feed a fixed or
 * built-in theme into DefaultColors and compare its text getters with its value getters. The
 * parser and the validity check accept different texts: six digits or a missing # still parse, but
 * only # with eight digits counts as valid. No test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/color_utils/color_resolver.h"
#include "ui/color_utils/color_utils.h"
#include "ui/color_utils/default_colors.h"

namespace quenlark::ui::color_utils {
namespace {

// Blanks around the text are ignored, blanks inside it are not. What remains must be # and exactly
// eight hex digits. "##FF0000F" and "#FF 0000F" both have the right nine characters, so they show
// that length alone does not decide.
TEST(IsValidColor, Table) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {"#FF00AA80", true},
      {"  #ff00aa80 \t", true},
      {"#FF0000", false},
      {"FF0000FF", false},
      {"#FF0000FF00", false},
      {"#GG0000FF", false},
      {"##FF0000F", false},
      {"#FF 0000F", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidColor(c.text), c.valid) << '"' << c.text << '"';
}

// Only the first two texts are checked. If both fail, the third is returned as it stands, even
// when it is empty or "nonsense", so a caller cannot take the result for a valid colour. The
// chosen text keeps its blanks: the last case returns all 11 characters.
TEST(ResolveColor, PicksFirstValidUntrimmed) {
  EXPECT_EQ(ResolveColor("#11223344", "#55667788", "#99AABBCC"), "#11223344");
  EXPECT_EQ(ResolveColor("#112233", "#55667788", "#99AABBCC"), "#55667788");
  EXPECT_EQ(ResolveColor("", "", "#99AABBCC"), "#99AABBCC");
  EXPECT_EQ(ResolveColor("bad", "#123", ""), "");
  EXPECT_EQ(ResolveColor("bad", "#123", "nonsense"), "nonsense");
  EXPECT_EQ(ResolveColor(" #11223344 ", "#55667788", ""), " #11223344 ");
}

// Six digits mean alpha 255; with eight, the last pair is the alpha, so 80 gives 128. The # and
// the letter case make no difference.
TEST(HexToColor, Accepted) {
  struct Case {
    const char* text;
    Color want;
  };
  const Case cases[] = {
      {"#FF0000", Color::RGBA(255, 0, 0, 255)},
      {"ff000080", Color::RGBA(255, 0, 0, 128)},
      {"#12abCD07", Color::RGBA(0x12, 0xAB, 0xCD, 0x07)},
      {"000000", Color::RGBA(0, 0, 0, 255)},
  };
  for (const auto& c : cases) {
    auto got = HexToColor(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_TRUE(got->IsRGBA8());
  }
}

// One leading # is dropped first, and the length check and its message work on the rest:
// "##FF0000" leaves the seven characters "#FF0000", neither six nor eight. With a fitting length
// the pairs are parsed from left to right. "+1" must fail too, although many number parsers would
// accept the sign.
TEST(HexToColor, Rejected) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid hex color: "},
      {"#", "invalid hex color: "},
      {"##FF0000", "invalid hex color: #FF0000"},
      {"#FF00", "invalid hex color: FF00"},
      {"#FF0000FF00", "invalid hex color: FF0000FF00"},
      {"#GG0000", "parsing \"GG\": invalid syntax"},
      {"#00GG00FF", "parsing \"GG\": invalid syntax"},
      {"#0000GGFF", "parsing \"GG\": invalid syntax"},
      {"#000000ZZ", "parsing \"ZZ\": invalid syntax"},
      {"#+10000", "parsing \"+1\": invalid syntax"},
      {"#G0H000", "parsing \"G0\": invalid syntax"},  // the first bad pair ends the call
  };
  for (const auto& c : cases) {
    auto got = HexToColor(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
    // Neither kind of failure wraps an inner error; the message is all a caller gets.
    EXPECT_EQ(got.error().cause(), nullptr) << c.text;
  }
}

// 18, 171, 205 and 7 are 12, AB, CD and 07 in hex. Each channel takes two digits, so the 7 needs
// its leading zero.
TEST(ColorToHexWithAlpha, Formats) {
  const Color c = Color::RGBA(18, 171, 205, 7);
  EXPECT_EQ(ColorToHexWithAlpha(c, true).value(), "#12ABCD07");
  EXPECT_EQ(ColorToHexWithAlpha(c, false).value(), "#12ABCD");
  EXPECT_EQ(ColorToHex(c), "#12ABCD07");

  auto none = ColorToHexWithAlpha(Color(), true);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "color is nil");
  // ColorToHex returns plain text and has no way to report an error, so an empty colour becomes
  // the empty string here.
  EXPECT_EQ(ColorToHex(Color()), "");
}

TEST(ColorToHexWithAlpha, OtherKindsUseHighBytesOfPremultiplied) {
  // Half-transparent red stored premultiplied: red reads 7F, not FF.
  EXPECT_EQ(ColorToHex(Color::Premultiplied(32767, 0, 0, 32767)), "#7F00007F");
  // The low byte is cut off, not rounded: 0x1234 gives 12 and 0x00FF gives 00.
  EXPECT_EQ(ColorToHex(Color::Premultiplied(0xFFFF, 0x1234, 0x00FF, 0xFFFF)), "#FF1200FF");
  // A straight colour is read as stored, never through its premultiplied form.
  EXPECT_EQ(ColorToHex(Color::RGBA(255, 0, 0, 128)), "#FF000080");
}

// The text is normalised on the way, not preserved: a missing # and a missing alpha are filled in.
// "#00000000" must survive as a real colour, since a transparent black is not the same as an empty
// Color, whose text is "".
TEST(HexToColor, RoundTripGivesEightUpperCaseDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"#ff0000", "#FF0000FF"},
      {"abcdef12", "#ABCDEF12"},
      {"#00000000", "#00000000"},
  };
  for (const auto& [in, want] : cases) {
    auto c = HexToColor(in);
    ASSERT_TRUE(c.has_value()) << in;
    EXPECT_EQ(ColorToHexWithAlpha(*c, true).value(), want);
  }
}

// The old alpha is replaced, not multiplied in. A premultiplied colour keeps the high byte of each
// channel as stored, with no division by its alpha: 32767 is 0x7FFF and gives 0x7F. An empty
// colour counts as black.
TEST(WithAlpha, KeepsChannelsOfEveryKind) {
  EXPECT_EQ(WithAlpha(Color::RGBA(1, 2, 3, 4), 200), Color::RGBA(1, 2, 3, 200));
  EXPECT_EQ(WithAlpha(Color::Premultiplied(32767, 0x8000, 0x10FF, 0xFFFF), 9), Color::RGBA(0x7F, 0x80, 0x10, 9));
  EXPECT_EQ(WithAlpha(Color(), 120), Color::RGBA(0, 0, 0, 120));
}

// A theme that answers every name with one colour, or nothing.
class FixedTheme : public theme::Theme {
 public:
  explicit FixedTheme(Color c) : c_(c) {}
  Color ColorNamed(std::string_view, int variant) const override {
    last_variant = variant;
    return c_;
  }
  // Mutable because ColorNamed is const. It stays -1 until the theme is asked for a colour.
  mutable int last_variant = -1;

 private:
  Color c_;
};

// Pairs the built-in theme with the light variant, so its colours can be compared with LookupColor
// directly.
class LightApp : public App {
 public:
  std::shared_ptr<const theme::Theme> SettingsTheme() const override { return theme::SharedBuiltinTheme(); }
  int SettingsThemeVariant() const override { return theme::kVariantLight; }
};

// Also fixes which theme name serves which purpose: the soundwave takes "primary", the background
// "separator" and the text "foreground".
TEST(DefaultColors, WithoutAppUsesDarkDefaultTheme) {
  auto dc = NewDefaultColors(nullptr);
  EXPECT_EQ(dc->app(), nullptr);
  EXPECT_EQ(dc->variant(), theme::kVariantDark);
  EXPECT_EQ(dc->GetSoundwaveColor(), ColorToHex(theme::LookupColor("primary", theme::kVariantDark)));
  EXPECT_EQ(dc->GetBackgroundColor(), ColorToHex(theme::LookupColor("separator", theme::kVariantDark)));
  EXPECT_EQ(dc->GetTextColor(), ColorToHex(theme::LookupColor("foreground", theme::kVariantDark)));
  EXPECT_TRUE(IsValidColor(dc->GetSoundwaveColor()));
}

// The last check relies on "primary" differing between the two variants of the built-in theme. A
// theme change that made them equal would fail here even if the settings were still followed.
TEST(DefaultColors, WithAppFollowsItsSettings) {
  auto app = std::make_shared<LightApp>();
  auto light = NewDefaultColors(app);
  EXPECT_EQ(light->variant(), theme::kVariantLight);
  EXPECT_EQ(light->GetSoundwaveColor(), ColorToHex(theme::LookupColor("primary", theme::kVariantLight)));
  // Built without the app, the colours stay dark even though the app runs light.
  EXPECT_NE(NewDefaultColors(nullptr)->GetSoundwaveColor(), light->GetSoundwaveColor());
}

// 78 in hex is 120, the progress bar's fixed alpha. It replaces whatever alpha the theme colour
// has, and even an empty colour yields text, because WithAlpha treats it as black.
TEST(DefaultColors, ProgressBarAlwaysEndsIn78) {
  const Color kinds[] = {Color::RGBA(10, 20, 30, 255), Color::RGBA(10, 20, 30, 0),
                         Color::Premultiplied(32767, 0, 0, 32767), Color()};
  for (const Color& c : kinds) {
    DefaultColors dc(nullptr, std::make_shared<FixedTheme>(c), 1);
    const std::string text = dc.GetProgressBarColor();
    // Must stop the test on failure: substr(7) throws for a text shorter than seven characters.
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(text.substr(7), "78");
  }
  EXPECT_EQ(NewDefaultColors(nullptr)->GetProgressBarColor().substr(7), "78");
}

// The board takes the colours as values: each must be what its text parses back to.
TEST(DefaultColors, ColoursAreWhatTheirTextsName) {
  // The colour 1000, 2000, 3000, 4000 reads as 03, 07, 0B and 0F, as only high bytes count. The
  // value getters must lose the same low bytes as the texts do.
  const Color kinds[] = {Color::RGBA(10, 20, 30, 255), Color::RGBA(10, 20, 30, 0),
                         Color::Premultiplied(32767, 0x1234, 0x00FF, 0xFFFF), Color::Premultiplied(1000, 2000, 3000, 4000),
                         Color()};
  for (const Color& c : kinds) {
    DefaultColors dc(nullptr, std::make_shared<FixedTheme>(c), 1);
    // Empty text has nothing to parse, so it is matched with an empty value instead. Otherwise a
    // text that fails to parse counts as a mismatch and is not dereferenced.
    const auto same = [](Color value, const std::string& text) {
      if (text.empty()) return value.IsNone();
      auto parsed = HexToColor(text);
      return parsed && *parsed == value;
    };
    EXPECT_TRUE(same(dc.BackgroundColor(), dc.GetBackgroundColor())) << dc.GetBackgroundColor();
    EXPECT_TRUE(same(dc.TextColor(), dc.GetTextColor())) << dc.GetTextColor();
    EXPECT_TRUE(same(dc.ProgressBarColor(), dc.GetProgressBarColor())) << dc.GetProgressBarColor();
    // The empty colour needs its own branch: its text is "", which HexToColor refuses, so there
    // would be no value to dereference.
    EXPECT_EQ(ToRGBA8(c), c.IsNone() ? Color() : *HexToColor(ColorToHex(c)));
  }
}

TEST(DefaultColors, ThemeWithoutColourGivesEmptyText) {
  auto theme = std::make_shared<FixedTheme>(Color());
  DefaultColors dc(nullptr, theme, 1);
  EXPECT_EQ(dc.GetBackgroundColor(), "");
  EXPECT_EQ(dc.GetTextColor(), "");
  EXPECT_EQ(dc.GetSoundwaveColor(), "");
  // Shows that the variant given to the constructor is the one passed on to the theme.
  EXPECT_EQ(theme->last_variant, 1);
}

}  // namespace
}  // namespace quenlark::ui::color_utils
