/*
 * Builds icons from bundled SVG resources with a tint and checks the rewritten markup, the
 * resource's name, the picture shown and the minimum size. Cases go through
 * NewSVGIconWidgetFromResource and then compare what the widget holds with what its canvas object
 * shows. The fixture puts the dark theme back before each case, so the one that switches to the
 * light theme doesn't decide the foreground of the next.
 */
#include "ui/widgets/svg_icon_widget.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ui/resources/resources.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/theme.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
namespace res = quenlark::ui::resources;
using quenlark::Color;

namespace {

class SvgIconWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { w::testing::App()->GetSettings().SetTheme(tk::DarkTheme()); }
};

TEST_F(SvgIconWidgetTest, TintsRootAndEveryPathAndNamesTheResource) {
  auto icon = w::NewSVGIconWidgetFromResource("play", res::ResourcePlaySvg, Color::RGBA(255, 255, 255, 255));
  ASSERT_NE(icon->Resource(), nullptr);
  // The tint joins the name without its '#': "play" in white becomes play_ffffff.svg.
  EXPECT_EQ(icon->Resource()->Name(), "play_ffffff.svg");
  EXPECT_EQ(icon->HexColor(), "#ffffff");
  const QString svg = QString::fromUtf8(icon->Resource()->Bytes());
  // [^>]* stays inside the svg tag, so a fill on a path can't satisfy this check.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("<svg[^>]*fill=\"#ffffff\"")).match(svg).hasMatch());
  EXPECT_FALSE(svg.contains(QStringLiteral("#000000")));
  auto paths = QRegularExpression(QStringLiteral("<path[^>]*>")).globalMatch(svg);
  int n = 0;
  while (paths.hasNext()) {
    ++n;
    EXPECT_TRUE(paths.next().captured(0).startsWith(QStringLiteral("<path fill=\"#ffffff\"")));
  }
  // Without a path the loop above would check nothing and still pass.
  EXPECT_GT(n, 0);
  // The original bytes stay as passed.
  EXPECT_EQ(icon->OriginalData(), res::ResourcePlaySvg.Bytes());
  EXPECT_EQ(icon->CanvasObject()->GetResource(), icon->Resource());
  EXPECT_EQ(icon->MinSize(), QSizeF(24, 24));
}

TEST_F(SvgIconWidgetTest, SetColorMakesANewResourceOnlyForANewTint) {
  auto icon = w::NewSVGIconWidgetFromResource("loop", res::ResourceLoopSvg, Color::RGBA(0x12, 0x34, 0x56, 0xFF));
  const auto first = icon->Resource();
  icon->SetColor(Color::RGBA(0x12, 0x34, 0x56, 0xFF));
  EXPECT_EQ(icon->Resource(), first);  // same object
  // A colour of another tint makes a new resource.
  icon->SetColor(Color::RGBA(0x12, 0x34, 0x57, 0xFF));
  EXPECT_NE(icon->Resource(), first);
  EXPECT_EQ(icon->Resource()->Name(), "loop_123457.svg");
  EXPECT_EQ(icon->CanvasObject()->GetResource(), icon->Resource());
  // Half transparent: the premultiplied components give a darker tint.
  icon->SetColor(Color::RGBA(255, 255, 255, 128));
  // 255 * 128 / 255 = 128, which is 0x80 in each channel.
  EXPECT_EQ(icon->HexColor(), "#808080");
}

TEST_F(SvgIconWidgetTest, NoColourTakesTheForegroundOfThatMoment) {
  auto icon = w::NewSVGIconWidgetFromResource("stop", res::ResourceStopSvg, Color());
  const std::string darkFg = tk::TintHex(tk::CurrentColor("foreground"));
  EXPECT_EQ(icon->HexColor(), darkFg);
  w::testing::App()->GetSettings().SetTheme(tk::LightTheme());
  // The two foregrounds must differ, or the last check would hold even after a re-tint.
  ASSERT_NE(tk::TintHex(tk::CurrentColor("foreground")), darkFg);
  EXPECT_EQ(icon->HexColor(), darkFg);  // no re-tint on a theme change
}

TEST_F(SvgIconWidgetTest, SetSizeSetsTheImageMinimum) {
  auto icon = w::NewSVGIconWidgetFromResource("pause", res::ResourcePauseSvg, Color::RGBA(1, 2, 3, 255));
  icon->SetSize(QSizeF(9, 9));
  EXPECT_EQ(icon->MinSize(), QSizeF(9, 9));
  EXPECT_EQ(icon->CanvasObject()->minimumSize(), QSize(9, 9));
  // Halves survive in MinSize, a QSizeF; minimumSize counts whole pixels, so it isn't compared
  // here.
  icon->SetSize(QSizeF(40.5, 40.5));
  EXPECT_EQ(icon->MinSize(), QSizeF(40.5, 40.5));
}

}  // namespace
