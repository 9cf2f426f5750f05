// The picture check behind the screenshot tests: it must catch a blank picture and one in
// colours other than the theme's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "support/qt_screenshots.h"

namespace quenlark::test_support {
namespace {

QImage Drawn(const QColor& background) {
  QImage img(200, 100, QImage::Format_ARGB32);
  img.fill(background);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::red, 3));
  p.drawEllipse(QRectF(20, 10, 160, 80));
  p.drawText(QRectF(40, 30, 120, 40), QStringLiteral("Drums"));
  return img;
}

TEST(LooksDrawn, PassesADrawingOnTheBackgroundAndCatchesBlankOrForeignPictures) {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);  // text needs the font database
  const QColor bg(0x20, 0x22, 0x24);
  QImage blank(200, 100, QImage::Format_ARGB32);
  blank.fill(bg);
  EXPECT_TRUE(LooksDrawn(Drawn(bg), bg));
  EXPECT_FALSE(LooksDrawn(blank, bg));
  EXPECT_FALSE(LooksDrawn(Drawn(Qt::white), bg));
  EXPECT_FALSE(LooksDrawn(QImage(), bg));
  EXPECT_NEAR(ShareOf(blank, bg), 1.0, 1e-9);
}

}  // namespace
}  // namespace quenlark::test_support
