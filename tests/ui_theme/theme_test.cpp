/*
 * Checks the built-in palettes by measurement instead of against fixed colour values, so shades
 * may be retuned as long as they stay distinguishable. Colours are looked up by name for the dark
 * and light variants, and most checks turn a pair into a WCAG contrast ratio and require a
 * minimum. Translucent progress is first blended onto what lies beneath, because the ratio is
 * defined only for opaque colours. Named sizes get a short check at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "ui/theme/theme.h"

namespace quenlark::ui::theme {
namespace {

const char* const kNames[] = {"background", "button",   "disabled",  "disabledButton", "error",
                              "focus",      "foreground", "hover",   "inputBackground", "inputBorder",
                              "placeholder", "pressed", "primary",   "scrollBar",      "selection",
                              "separator",  "shadow",   "success",   "warning"};

TEST(Palette, EveryNameInBothVariantsOnce) {
  for (int variant : {kVariantDark, kVariantLight}) {
    // A fresh set for each variant, since both palettes use the same names and only a repeat
    // within one of them is an error.
    std::set<std::string_view> seen;
    for (const auto& e : PaletteFor(variant)) EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    for (const char* name : kNames) {
      const Color c = LookupColor(name, variant);
      EXPECT_TRUE(c.IsRGBA8()) << name << " variant " << variant;
    }
  }
  EXPECT_TRUE(LookupColor("noSuchColour", kVariantDark).IsNone());
  EXPECT_TRUE(SharedBuiltinTheme()->ColorNamed("noSuchColour", kVariantLight).IsNone());
}

// WCAG relative luminance contrast between two opaque colours.
double Contrast(Color a, Color b) {
  auto lum = [](Color c) {
    auto ch = [](uint8_t v) {
      double s = v / 255.0;
      // Undoes the sRGB curve: bytes 0 to 10 take the linear part (10 / 255 = 0.0392), 11 and
      // above the power part.
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.R()) + 0.7152 * ch(c.G()) + 0.0722 * ch(c.B());
  };
  double la = lum(a), lb = lum(b);
  // The lighter colour goes on top, so the result is at least 1 and the argument order does not
  // matter. White and black give 1.05 / 0.05 = 21.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

TEST(Palette, TextIsReadable) {
  for (int variant : {kVariantDark, kVariantLight}) {
    const Color bg = LookupColor("background", variant);
    // 7.0 is WCAG's enhanced level for normal text and 4.5 its minimum level; the 3.0 used for
    // accents is the level for large text and graphics.
    EXPECT_GE(Contrast(LookupColor("foreground", variant), bg), 7.0) << variant;
    EXPECT_GE(Contrast(LookupColor("foreground", variant), LookupColor("button", variant)), 4.5) << variant;
    EXPECT_GE(Contrast(LookupColor("foreground", variant), LookupColor("inputBackground", variant)), 4.5);
    EXPECT_GE(Contrast(LookupColor("primary", variant), bg), 3.0) << variant;
    EXPECT_GE(Contrast(LookupColor("error", variant), bg), 3.0) << variant;
  }
  EXPECT_NE(LookupColor("background", kVariantDark), LookupColor("background", kVariantLight));
}

// a drawn with the given alpha over the opaque b.
Color Over(Color a, uint8_t alpha, Color b) {
  auto mix = [alpha](uint8_t top, uint8_t bottom) {
    // For example, 200 at alpha 120 over 100 gives (24000 + 13500) / 255 = 147.06, stored as 147.
    return static_cast<uint8_t>(std::lround((top * alpha + bottom * (255 - alpha)) / 255.0));
  };
  return Color::RGBA(mix(a.R(), b.R()), mix(a.G(), b.G()), mix(a.B(), b.B()), 0xFF);
}

// The board's defaults: the button is filled with "separator", the waveform picture is always
// drawn in the dark "primary", and progress is "selection" at alpha 120 over both.
TEST(Palette, BoardProgressWaveformAndButtonStandApart) {
  // Looked up once outside the loop, so the light variant's button is also tested against the dark
  // waveform.
  const Color waveform = LookupColor("primary", kVariantDark);
  for (int variant : {kVariantDark, kVariantLight}) {
    SCOPED_TRACE(variant);
    const Color button = LookupColor("separator", variant);
    const Color progress = LookupColor("selection", variant);
    const Color overWaveform = Over(progress, 120, waveform);
    const Color overButton = Over(progress, 120, button);
    EXPECT_GE(Contrast(waveform, button), 2.0);
    EXPECT_GE(Contrast(overWaveform, waveform), 1.5);
    EXPECT_GE(Contrast(overButton, button), 2.5);
    // The waveform must still be visible inside the part that progress has already covered.
    EXPECT_GE(Contrast(overWaveform, overButton), 1.5);
  }
}

TEST(Palette, ControlEdgesStandOutFromWhatTheyBorder) {
  for (int variant : {kVariantDark, kVariantLight}) {
    const Color edge = LookupColor("inputBorder", variant);
    for (const char* behind : {"background", "button", "inputBackground", "separator"}) {
      EXPECT_GE(Contrast(edge, LookupColor(behind, variant)), 3.0) << behind << " variant " << variant;
    }
  }
}

TEST(Sizes, KnownAndUnknown) {
  EXPECT_GT(Size("padding"), 0.0f);
  EXPECT_GT(Size("text"), 0.0f);
  // An unknown name yields zero and no error, so a misspelt size collapses quietly.
  EXPECT_EQ(Size("noSuchSize"), 0.0f);
}

}  // namespace
}  // namespace quenlark::ui::theme
