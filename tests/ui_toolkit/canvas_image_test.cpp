/*
 * Renders the image widget into off-screen pictures and judges it by the alpha of single pixels,
 * opaque where the image should be and clear where it should not. A small PNG made in memory has
 * known proportions, so the covered area can be worked out for each fill mode. Loading from
 * resources and files, and failed loads, are checked as well.
 */
#include "ui/toolkit/canvas_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include "ui/resources/resources.h"
#include "ui/toolkit/application.h"

namespace tk = quenlark::ui::toolkit;
namespace res = quenlark::ui::resources;

namespace {

class CanvasImageTest : public ::testing::Test {
 protected:
  void SetUp() override { tk::NewApplication("com.quenlark.test"); }

  // A 40 x 20 opaque red picture, as PNG bytes.
  static QByteArray WidePng() {
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
  }

  // DrawChildren alone leaves out the widget's window background, so pixels the image does not
  // cover stay transparent.
  static QImage Draw(tk::CanvasImage& image, QSize size) {
    image.resize(size);
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    image.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
  }
};

TEST_F(CanvasImageTest, FillModes) {
  const QByteArray png = WidePng();
  const auto pic = res::NewResource("wide.png", png);
  struct Case {
    tk::ImageFill mode;
    QPoint inside, outside;
  };
  // In a 40 x 40 area: stretched covers all; contained leaves bands above and below; the
  // original size sits centred as well, here the same as contained.
  const Case cases[] = {
      {tk::ImageFill::Stretch, QPoint(20, 2), QPoint(-1, -1)},
      {tk::ImageFill::Contain, QPoint(20, 20), QPoint(20, 2)},
      {tk::ImageFill::Original, QPoint(2, 20), QPoint(20, 37)},
  };
  // The 40 x 20 picture centred in 40 x 40 covers rows 10 to 29, so rows 2 and 37 fall in the
  // empty bands.
  for (const Case& c : cases) {
    tk::CanvasImage image;
    ASSERT_TRUE(image.SetResource(*pic));
    image.SetFillMode(c.mode);
    const QImage out = Draw(image, QSize(40, 40));
    EXPECT_EQ(qAlpha(out.pixel(c.inside)), 255) << static_cast<int>(c.mode);
    // A negative point marks a mode with no uncovered area to sample.
    if (c.outside.x() >= 0) {
      EXPECT_EQ(qAlpha(out.pixel(c.outside)), 0) << static_cast<int>(c.mode);
    }
  }
  tk::CanvasImage original;
  original.SetResource(*pic);
  original.SetFillMode(tk::ImageFill::Original);
  EXPECT_EQ(original.sizeHint(), QSize(40, 20));
}

TEST_F(CanvasImageTest, SvgResourcesAndFiles) {
  tk::CanvasImage icon;
  EXPECT_TRUE(icon.SetResource(res::ResourcePlaySvg));  // named without ".svg"
  EXPECT_EQ(icon.NaturalSize(), QSize(800, 800));
  const QImage out = Draw(icon, QSize(32, 32));
  EXPECT_EQ(qAlpha(out.pixel(16, 16)), 255);  // the black triangle
  EXPECT_EQ(qAlpha(out.pixel(1, 1)), 0);

  QTemporaryDir dir;
  const QString path = dir.filePath("wide.png");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(WidePng());
  // Closing flushes the buffered bytes, so the widget reads a complete file.
  f.close();
  tk::CanvasImage fromFile;
  EXPECT_TRUE(fromFile.SetFile(path));
  EXPECT_EQ(fromFile.NaturalSize(), QSize(40, 20));

  tk::CanvasImage missing;
  EXPECT_FALSE(missing.SetFile(dir.filePath("nope.png")));
  EXPECT_TRUE(missing.IsEmpty());
  // The name ends in .png but the bytes do not decode, so the load must report failure.
  EXPECT_FALSE(missing.SetResource(*res::NewResource("bad.png", "not a picture")));
  Draw(missing, QSize(10, 10));  // draws nothing, no fault
}

}  // namespace
