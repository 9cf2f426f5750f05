/*
 * Checks the colours a picker reports after SetColor and after simulated mouse clicks. The click
 * tests fix the widget at 200 by 200 and then ask the picker for its own rectangles and radii, so
 * the positions follow its layout. Colours arrive through the SetOnChanged callback, and the
 * newest one is compared.
 */
#include "ui/widgets/color_picker.h"

#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
using quenlark::Color;

namespace {

const Color kRed = Color::RGBA(255, 0, 0, 255);

TEST(ColorPicker, SetColorRoundTripsAndReports) {
  w::testing::App();
  const Color cases[] = {kRed, Color::RGBA(18, 52, 86, 120), Color::RGBA(0, 0, 0, 0), Color::RGBA(1, 254, 128, 255),
                         Color::RGBA(77, 77, 77, 200)};
  for (auto style : {w::PickerStyle::Hue, w::PickerStyle::HueCircle, w::PickerStyle::Value,
                     w::PickerStyle::Saturation}) {
    w::ColorPicker picker(200, style);
    std::vector<Color> got;
    picker.SetOnChanged([&](Color c) { got.push_back(c); });
    for (Color c : cases) {
      picker.SetColor(c);
      // Only the default style has an alpha bar; the others report opaque colours.
      const Color want = style == w::PickerStyle::Hue ? c : Color::RGBA(c.R(), c.G(), c.B(), 255);
      // Under Hue, (18, 52, 86, 120) must come back unchanged; under the other three styles it
      // comes back as (18, 52, 86, 255). Red, green and blue have to match exactly, greys and
      // black included.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), want) << static_cast<int>(style);
      EXPECT_EQ(picker.GetColor(), want);
    }
    // Another kind is reported straight.
    picker.SetColor(Color::Premultiplied(0x8080, 0, 0, 0xFFFF));
    EXPECT_EQ(got.back(), Color::RGBA(0x80, 0, 0, 255));
  }
}

TEST(ColorPicker, DraggingReportsStraightColours) {
  w::testing::App();
  w::ColorPicker picker(200, w::PickerStyle::Hue);
  picker.resize(200, 200);
  std::vector<Color> got;
  picker.SetOnChanged([&](Color c) { got.push_back(c); });
  picker.SetColor(Color::RGBA(255, 0, 0, 255));

  // Top-right of the plane: full saturation and value at the hue shown.
  const QRectF plane = picker.PlaneRect();
  // The corner point lies on the plane's edge, so the click moves one pixel inwards. That pixel
  // can cost a little saturation and value, hence the bounds 250 and 5.
  QTest::mouseClick(&picker, Qt::LeftButton, {}, plane.topRight().toPoint() + QPoint(-1, 1));
  ASSERT_FALSE(got.empty());
  EXPECT_GE(got.back().R(), 250);
  EXPECT_LE(got.back().G(), 5);
  EXPECT_LE(got.back().B(), 5);

  // Bottom of the plane: black.
  QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(static_cast<int>(plane.center().x()), 199));
  EXPECT_EQ(got.back(), Color::RGBA(0, 0, 0, 255));

  // Bottom of the alpha bar: transparent, colour kept.
  const QRectF alpha = picker.AlphaRect();
  QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(static_cast<int>(alpha.center().x()), 199));
  EXPECT_EQ(got.back().A(), 0);

  // A third of the way down the hue bar: green.
  picker.SetColor(Color::RGBA(255, 0, 0, 255));
  const QRectF bar = picker.BarRect();
  // The bar spans 360 degrees, so a third of its height is 120 degrees, pure green. Rounding to a
  // whole pixel may miss it slightly, which the bounds below allow for.
  QTest::mouseClick(&picker, Qt::LeftButton, {},
                    QPointF(bar.center().x(), bar.top() + bar.height() / 3.0).toPoint());
  EXPECT_LE(got.back().R(), 12);
  EXPECT_GE(got.back().G(), 250);
  EXPECT_EQ(got.back().A(), 255);
}

TEST(ColorPicker, RingPicksTheHueAndKeepsSaturationAndValue) {
  w::testing::App();
  w::ColorPicker picker(200, w::PickerStyle::HueCircle);
  picker.resize(200, 200);
  Color last;
  picker.SetOnChanged([&](Color c) { last = c; });
  picker.SetColor(Color::RGBA(255, 0, 0, 255));
  const QPointF c = picker.RingCenter();
  // Halfway between the two radii, so a point rounded to whole pixels still falls on the ring.
  const qreal mid = (picker.RingOuter() + picker.RingInner()) / 2;
  struct Case {
    QPointF at;
    Color want;
  };
  // Angles run counter-clockwise while y grows downwards, so 270 degrees lies below the centre.
  // That hue is midway between blue at 240 and magenta at 300, hence red 128. When red is clicked
  // the hue is violet, so that case has to change the colour too.
  const Case cases[] = {
      {{c.x() - mid, c.y()}, Color::RGBA(0, 255, 255, 255)},  // 180 degrees: cyan
      {{c.x(), c.y() + mid}, Color::RGBA(128, 0, 255, 255)},  // 270 degrees: violet
      {{c.x() + mid, c.y()}, Color::RGBA(255, 0, 0, 255)},    // 0 degrees: red
  };
  for (const auto& k : cases) {
    QTest::mouseClick(&picker, Qt::LeftButton, {}, k.at.toPoint());
    // Whole-pixel clicks shift the angle a little, so the channels may be off by 3; alpha does not
    // depend on the position and must be exact.
    EXPECT_NEAR(last.R(), k.want.R(), 3);
    EXPECT_NEAR(last.G(), k.want.G(), 3);
    EXPECT_NEAR(last.B(), k.want.B(), 3);
    EXPECT_EQ(last.A(), 255);
  }
}

}  // namespace
