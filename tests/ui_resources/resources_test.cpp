/*
 * Checks the embedded resources from two sides: a lookup by name must return the very object
 * exported under its C++ name, and the bytes must have the expected form. SVG icons pass through
 * text checks and a renderer, PNG pictures through header bytes and a decoder, each as a
 * parameterised suite with one row per resource. Further tests look at the pixels of two pictures,
 * the theme icons, the size of the registry and the ownership of a newly made resource.
 */
#include "ui/resources/resources.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cctype>
#include <string>

namespace res = quenlark::ui::resources;

namespace {

// Creates the application on the first call and keeps it for later ones. Qt holds on to argc and
// argv for as long as the application lives, so all three are static. If an instance already
// exists the result is null, so call this for its effect and do not use the pointer unchecked.
QGuiApplication* App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static auto* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
  return app;
}

// A resource name as a test name: letters and digits, the rest as "_".
std::string TestName(std::string name) {
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    // "Icon.png" becomes "Icon_png".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

struct SvgCase {
  const res::Resource* resource;
  const char* name;
};

// GoogleTest finds this overload by the argument type and prints the name in place of the struct's
// raw bytes.
void PrintTo(const SvgCase& c, std::ostream* os) { *os << c.name; }

class SvgIcons : public ::testing::TestWithParam<SvgCase> {};

// A path without a fill inherits the one on the root element. That is what makes an icon
// recolourable: changing the root's fill value changes the whole drawing.
TEST_P(SvgIcons, HaveTheNameAndTheRecolourableForm) {
  const auto& [resource, name] = GetParam();
  EXPECT_EQ(resource->Name(), name);
  EXPECT_EQ(res::Find(name), resource);
  const QString svg = QString::fromUtf8(resource->Bytes());

  const QRegularExpression root(QStringLiteral("<svg[^>]*>"));
  // Takes the first match. Without a match the tag is empty, and the checks below fail.
  const QString rootTag = root.match(svg).captured(0);
  EXPECT_TRUE(rootTag.contains(QStringLiteral("viewBox=\"0 0 32 32\""))) << rootTag.toStdString();
  EXPECT_TRUE(rootTag.contains(QStringLiteral("width=\"800px\"")));
  EXPECT_TRUE(rootTag.contains(QStringLiteral("height=\"800px\"")));
  EXPECT_TRUE(rootTag.contains(QStringLiteral("fill=\"#000000\"")));

  // Paths carry no fill of their own, and all of them sit in the one group that is not empty.
  int paths = 0;
  auto it = QRegularExpression(QStringLiteral("<path[^>]*>")).globalMatch(svg);
  while (it.hasNext()) {
    ++paths;
    EXPECT_FALSE(it.next().captured(0).contains(QStringLiteral("fill="))) << name;
  }
  EXPECT_GT(paths, 0);
  int filledGroups = 0;
  // The dot option lets a group span several lines. The lazy match ends at the first </g>, so the
  // count is meant for groups that stand side by side, not nested ones.
  auto groups = QRegularExpression(QStringLiteral("<g[^>]*>(.*?)</g>"), QRegularExpression::DotMatchesEverythingOption)
                    .globalMatch(svg);
  while (groups.hasNext()) {
    if (!groups.next().captured(1).trimmed().isEmpty()) ++filledGroups;
  }
  EXPECT_EQ(filledGroups, 1);

  // Qt GUI classes can depend on an application object, so it is created before the renderer.
  App();
  QSvgRenderer renderer(resource->Bytes());
  EXPECT_TRUE(renderer.isValid());
}

// GoogleTest allows only letters, digits and underscores in these names, so "multi-shoot" has to
// go through TestName.
INSTANTIATE_TEST_SUITE_P(All, SvgIcons,
                         ::testing::Values(SvgCase{&res::ResourcePlaySvg, "play"},
                                           SvgCase{&res::ResourcePauseSvg, "pause"},
                                           SvgCase{&res::ResourceStopSvg, "stop"},
                                           SvgCase{&res::ResourceLoopSvg, "loop"},
                                           SvgCase{&res::ResourceMultiShootSvg, "multi-shoot"}),
                         [](const ::testing::TestParamInfo<SvgCase>& i) { return TestName(i.param.name); });

struct PngCase {
  const res::Resource* resource;
  const char* name;
  int width;
  int height;
  // Selects the colour type expected in the PNG header: 6 with alpha, 2 without.
  bool alpha;
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class Pictures : public ::testing::TestWithParam<PngCase> {};

TEST_P(Pictures, DecodeAtTheirSize) {
  const auto& c = GetParam();
  EXPECT_EQ(c.resource->Name(), c.name);
  EXPECT_EQ(res::Find(c.name), c.resource);
  const auto bytes = c.resource->Content();
  // The PNG signature takes 8 bytes and the IHDR chunk 25, which makes 33. Past this check the
  // fixed offsets 24 and 25 are within the data; it has to end the test on failure, or the reads
  // would run past the end.
  ASSERT_GT(bytes.size(), 33u);
  // Skips the first signature byte, which is not a letter.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 1, 3), "PNG");
  // IHDR: bit depth 8; colour type 6 (RGBA) or 2 (RGB).
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], c.alpha ? 6 : 2);
  const QImage img = QImage::fromData(c.resource->Bytes(), "PNG");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), c.width);
  EXPECT_EQ(img.height(), c.height);
}

INSTANTIATE_TEST_SUITE_P(
    All, Pictures,
    ::testing::Values(PngCase{&res::ResourceSplashPng, "assets/splash.png", 300, 223, true},
                      PngCase{&res::ResourceSystrayiconPng, "assets/systray_icon.png", 196, 196, true},
                      PngCase{&res::ResourceQuenlarklogoaboutPng, "assets/quenlark_logo_about.png", 140, 152, true},
                      PngCase{&res::ResourceCheckerboardPng, "assets/checkerboard.png", 64, 64, false},
                      PngCase{&res::ResourceIconPng, "Icon.png", 256, 256, true}),
    [](const ::testing::TestParamInfo<PngCase>& i) { return TestName(i.param.name); });

TEST(Checkerboard, AlternatesGreyAndWhiteInEightPixelSquaresGreyFirst) {
  const QImage img = QImage::fromData(res::ResourceCheckerboardPng.Bytes(), "PNG");
  ASSERT_FALSE(img.isNull());
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Whole-number division gives the square, and the parity of the sum gives its colour. Pixel
      // (9, 0) is in square 1, 0 and must be 255; pixel (9, 9) is in square 1, 1 and must be 220.
      const int expected = ((x / 8 + y / 8) % 2 == 0) ? 220 : 255;
      const QRgb px = img.pixel(x, y);
      // Ends the test at the first wrong pixel; a shifted pattern would otherwise report failures
      // for thousands of them.
      ASSERT_EQ(qRed(px), expected) << x << "," << y;
      ASSERT_EQ(qGreen(px), expected);
      ASSERT_EQ(qBlue(px), expected);
    }
  }
}

TEST(TrayPicture, IsWhiteOnTransparent) {
  const QImage img =
      QImage::fromData(res::ResourceSystrayiconPng.Bytes(), "PNG").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  // Keeps the loop from passing without checking anything, as it would for a picture with no
  // opaque pixel.
  bool anyOpaque = false;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      // Only fully opaque pixels have to be white; partly transparent ones are left unchecked.
      if (qAlpha(px) == 255) {
        anyOpaque = true;
        ASSERT_EQ(qRed(px), 255);
        ASSERT_EQ(qGreen(px), 255);
        ASSERT_EQ(qBlue(px), 255);
      }
    }
  }
  EXPECT_TRUE(anyOpaque);
}

TEST(ThemeIcons, EveryNameHasASingleColourSvg) {
  App();
  ASSERT_EQ(res::ThemeIconNames().size(), 18u);
  for (std::string_view name : res::ThemeIconNames()) {
    const res::Resource* svg = res::ThemeIconSvg(name);
    ASSERT_NE(svg, nullptr) << name;
    // The lookup takes the bare icon name, while the resource itself is named with the folder and
    // the ending.
    EXPECT_EQ(svg->Name(), "theme/" + std::string(name) + ".svg");
    const QString text = QString::fromUtf8(svg->Bytes());
    EXPECT_TRUE(text.contains(QStringLiteral("fill=\"#000000\""))) << name;
    // A stroke carries a colour of its own, which a change of the fill would leave as it was.
    EXPECT_FALSE(text.contains(QStringLiteral("stroke="))) << name;
    EXPECT_TRUE(QSvgRenderer(svg->Bytes()).isValid()) << name;
  }
  EXPECT_EQ(res::ThemeIconSvg("nope"), nullptr);
  EXPECT_EQ(res::ThemeIconSvg(""), nullptr);
}

TEST(Registry, FindsOnlyExactNames) {
  EXPECT_EQ(res::Find("PLAY"), nullptr);
  EXPECT_EQ(res::Find("play.svg"), nullptr);
  EXPECT_EQ(res::Find("Icon.png"), &res::ResourceIconPng);
  // Ten are the five SVG icons and five pictures tested above, the rest are the theme icons.
  // Adding a resource means raising this count.
  EXPECT_EQ(res::All().size(), 10u + 18u);
}

TEST(NewResource, OwnsItsCopy) {
  QByteArray data("<svg/>");
  auto r = res::NewResource("x_ffffff.svg", data);
  // Changes the caller's array after the resource was made. A resource that merely pointed at that
  // buffer would now read "Xsvg/>".
  data[0] = 'X';
  EXPECT_EQ(r->Name(), "x_ffffff.svg");
  EXPECT_EQ(r->Bytes(), QByteArray("<svg/>"));
}

}  // namespace
