/*
 * Exercises the colour picker from its conversions up to the drawn widget. Colours enter through
 * SetColor or through mouse clicks at points computed from the picker's own rectangles, and come
 * back through the change callback, GetColor and the HSV getters. Hue, saturation, value and alpha
 * all run from 0 to 1, with hue as a fraction of a full turn. Click tests set a known colour
 * first, because a click changes only some of the coordinates and keeps the others.
 */
#include "ui/toolkit/color_picker.h"

#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "ui/toolkit/application.h"

namespace tk = quenlark::ui::toolkit;
using quenlark::Color;

namespace {

class ColorPickerTest : public ::testing::Test {
 protected:
  void SetUp() override { tk::NewApplication("com.quenlark.test"); }
};

TEST_F(ColorPickerTest, StylesByNumber) {
  // Numbers outside 0 to 3, here 4 and -1, fall back to the hue style.
  const std::pair<int, const char*> cases[] = {{0, "StyleHue"},        {1, "StyleHueCircle"}, {2, "StyleValue"},
                                               {3, "StyleSaturation"}, {4, "StyleHue"},       {-1, "StyleHue"}};
  for (const auto& [n, name] : cases) EXPECT_STREQ(tk::PickerStyleName(tk::PickerStyleFromInt(n)), name) << n;
}

TEST_F(ColorPickerTest, HsvRoundTripKeepsEveryByte) {
  // The steps divide 255 evenly, so each channel reaches both 0 and 255: 16 x 6 x 4 = 384 colours,
  // black and white among them, where hue has no meaning of its own.
  for (int r = 0; r < 256; r += 17) {
    for (int g = 0; g < 256; g += 51) {
      for (int b = 0; b < 256; b += 85) {
        const Color c = Color::RGBA(r, g, b, 77);
        double h = 0, s = 0, v = 0, a = 0;
        tk::ColorToHsv(c, h, s, v, a);
        ASSERT_EQ(tk::HsvToColor(h, s, v, a), c) << r << " " << g << " " << b;
      }
    }
  }
  EXPECT_EQ(tk::HsvToColor(0, 1, 1, 1), Color::RGBA(255, 0, 0, 255));
  EXPECT_EQ(tk::HsvToColor(1.0 / 3, 1, 1, 1), Color::RGBA(0, 255, 0, 255));
  // Zero alpha must not wipe out the colour: the blue byte stays 255.
  EXPECT_EQ(tk::HsvToColor(2.0 / 3, 1, 1, 0), Color::RGBA(0, 0, 255, 0));
}

TEST_F(ColorPickerTest, SetColorReportsTheStraightColour) {
  for (int style = 0; style < 4; ++style) {
    std::unique_ptr<tk::ColorPicker> picker(tk::NewColorPicker(200, tk::PickerStyleFromInt(style)));
    std::vector<Color> reported;
    picker->SetOnChanged([&](Color c) { reported.push_back(c); });
    picker->SetColor(Color::RGBA(255, 0, 0, 255));
    picker->SetColor(Color::RGBA(18, 52, 86, 128));
    // A premultiplied colour is reported straight.
    picker->SetColor(Color::Premultiplied(32767, 0, 0, 32767));
    // Exactly one report for each SetColor call.
    ASSERT_EQ(reported.size(), 3u) << style;
    EXPECT_EQ(reported[0], Color::RGBA(255, 0, 0, 255));
    EXPECT_EQ(reported[1], Color::RGBA(18, 52, 86, 128));
    EXPECT_TRUE(reported[2].IsRGBA8());
    // Red equal to alpha means full red once the alpha is divided out, so this is exact, while the
    // alpha itself may be one step off from rounding to 8 bits.
    EXPECT_EQ(reported[2].R(), 255);
    EXPECT_NEAR(reported[2].A(), 127, 1);
    EXPECT_EQ(picker->GetColor(), reported[2]);
  }
}

TEST_F(ColorPickerTest, ClicksPickFromTheSquareAndTheBars) {
  std::unique_ptr<tk::ColorPicker> picker(tk::NewColorPicker(200, tk::PickerStyle::Hue));
  picker->show();
  std::vector<Color> reported;
  picker->SetOnChanged([&](Color c) { reported.push_back(c); });
  picker->SetColor(Color::RGBA(255, 255, 255, 255));

  // Top right of the square: full saturation and value at hue 0, red.
  const QRect area = picker->AreaRect();
  // QRect's right() and bottom() are the last pixels inside, so the click lands on the area and
  // reaches the very end of the range.
  QTest::mouseClick(picker.get(), Qt::LeftButton, {}, QPoint(area.right(), area.top()));
  EXPECT_EQ(reported.back(), Color::RGBA(255, 0, 0, 255));
  // Bottom of the square is black whatever the hue.
  QTest::mouseClick(picker.get(), Qt::LeftButton, {}, QPoint(area.left() + 50, area.bottom()));
  EXPECT_EQ(reported.back().R(), 0);
  EXPECT_EQ(reported.back().G(), 0);
  EXPECT_EQ(reported.back().B(), 0);

  // A third of the hue bar is green.
  picker->SetColor(Color::RGBA(255, 0, 0, 255));
  // Red is set again beforehand because the last click left the value at 0, where a change of hue
  // would still give black.
  const QRect bar = picker->BarRect();
  // Rows 0 to height - 1 span the hue range, hence the - 1; whole-pixel rounding is why the hue is
  // compared with a tolerance.
  QTest::mouseClick(picker.get(), Qt::LeftButton, {}, QPoint(bar.center().x(), bar.top() + (bar.height() - 1) / 3));
  EXPECT_NEAR(picker->Hue(), 1.0 / 3, 0.01);
  EXPECT_GT(reported.back().G(), 240);
  EXPECT_LT(reported.back().R(), 20);

  // The bottom of the alpha bar is transparent; the colour keeps its digits.
  const QRect alpha = picker->AlphaRect();
  QTest::mouseClick(picker.get(), Qt::LeftButton, {}, QPoint(alpha.center().x(), alpha.bottom()));
  EXPECT_EQ(reported.back().A(), 0);
  // Green is still there from the hue click, so the alpha bar changed nothing but alpha.
  EXPECT_GT(reported.back().G(), 240);
}

TEST_F(ColorPickerTest, RingPicksTheHue) {
  std::unique_ptr<tk::ColorPicker> picker(tk::NewColorPicker(200, tk::PickerStyle::HueCircle));
  picker->show();
  picker->SetColor(Color::RGBA(255, 0, 0, 255));
  const QRect ring = picker->RingRect();
  // The top of the ring is a quarter turn counter-clockwise from the east: hue 0.25.
  QTest::mouseClick(picker.get(), Qt::LeftButton, {}, QPoint(ring.center().x() + 1, ring.top() + 5));
  EXPECT_NEAR(picker->Hue(), 0.25, 0.02);
  // The ring takes the place of the hue bar, so this style reports a null bar rectangle.
  EXPECT_TRUE(picker->BarRect().isNull());
}

TEST_F(ColorPickerTest, ValueAndSaturationStylesMoveTheirBarCoordinate) {
  std::unique_ptr<tk::ColorPicker> value(tk::NewColorPicker(200, tk::PickerStyle::Value));
  value->show();
  value->SetColor(Color::RGBA(255, 0, 0, 255));
  const QRect vbar = value->BarRect();
  QTest::mouseClick(value.get(), Qt::LeftButton, {}, QPoint(vbar.center().x(), vbar.bottom()));
  EXPECT_NEAR(value->Value(), 0, 1e-9);
  // Hue and saturation no longer matter at value 0: the result is black, still opaque.
  EXPECT_EQ(value->GetColor(), Color::RGBA(0, 0, 0, 255));

  std::unique_ptr<tk::ColorPicker> sat(tk::NewColorPicker(200, tk::PickerStyle::Saturation));
  sat->show();
  sat->SetColor(Color::RGBA(255, 0, 0, 255));
  const QRect sbar = sat->BarRect();
  QTest::mouseClick(sat.get(), Qt::LeftButton, {}, QPoint(sbar.center().x(), sbar.bottom()));
  EXPECT_NEAR(sat->Saturation(), 0, 1e-9);
  // Only saturation drops to 0 while value stays 1, which turns red into white and not black.
  EXPECT_EQ(sat->GetColor(), Color::RGBA(255, 255, 255, 255));
}

TEST_F(ColorPickerTest, RendersEveryStyle) {
  QWidget row;
  int x = 0;
  for (int style = 0; style < 4; ++style) {
    // These pickers are given the row as their parent, which deletes them, so they are not held in
    // a unique_ptr as elsewhere.
    auto* picker = tk::NewColorPicker(200, tk::PickerStyleFromInt(style), &row);
    picker->SetColor(Color::RGBA(119, 67, 143, 200));
    picker->move(x, 0);
    x += picker->width() + 20;
  }
  // x now holds the four widths plus a gap of 20 after each, so the row is wide enough to show
  // every picker.
  row.resize(x, 200);
  const QImage img = row.grab().toImage();
  ASSERT_FALSE(img.isNull());
  // Only the rendering and saving are asserted; the picture is left in the build directory to be
  // looked at.
  EXPECT_TRUE(img.save(QStringLiteral(QUENLARK_BINARY_DIR "/ui_toolkit_color_pickers.png"), "PNG"));
}

}  // namespace
