/*
 * Grabs widgets as images after draining the event queue, saves them on request, and judges them
 * by counting pixels. The drawing check builds on the share count: it first wants enough
 * background, then enough different colours outside it, and puts the reason for a refusal into the
 * assertion result.
 */
#include "support/qt_screenshots.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <cstdlib>
#include <set>

#include "support/qt_events.h"

namespace quenlark::test_support {

QImage Grab(QWidget* widget) {
  Drain();
  return widget->grab().toImage();
}

void KeepScreenshot(const QImage& img, const QString& name) {
  const char* dir = std::getenv("QUENLARK_SCREENSHOTS_DIR");
  // An unset and an empty variable both mean that no pictures are kept.
  if (!dir || !*dir) return;
  const QString path = QDir(QString::fromUtf8(dir)).filePath(name + QStringLiteral(".png"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
  EXPECT_TRUE(img.save(path, "PNG")) << path.toStdString();
}

namespace {
// Each channel is compared by itself and alpha is ignored: with tolerance 2, a red of 0x22 matches
// 0x20 and 0x23 does not.
bool Near(QRgb p, const QColor& c, int tolerance) {
  return std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
         std::abs(qBlue(p) - c.blue()) <= tolerance;
}
}  // namespace

double ShareOf(const QImage& img, const QColor& colour, int tolerance) {
  if (img.isNull() || img.width() == 0 || img.height() == 0) return 0;
  // In this format a scan line is an array of QRgb, which the cast below relies on.
  const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
  int64_t hits = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) hits += Near(line[x], colour, tolerance);
  }
  return static_cast<double>(hits) / (static_cast<double>(rgb.width()) * rgb.height());
}

::testing::AssertionResult LooksDrawn(const QImage& img, const QColor& background, double minShare, int minColours) {
  if (img.isNull() || img.width() == 0 || img.height() == 0) return ::testing::AssertionFailure() << "empty picture";
  const double share = ShareOf(img, background, 2);
  if (share < minShare) {
    return ::testing::AssertionFailure() << "background " << background.name().toStdString() << " covers " << share
                                         << " of the picture, less than " << minShare;
  }
  const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
  std::set<QRgb> others;
  // Checked once per row, so the scan ends early on a rich picture and the set may hold more than
  // minColours.
  for (int y = 0; y < rgb.height() && static_cast<int>(others.size()) < minColours; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      // Alpha is forced to opaque so that equal colours count once; each shade of a smoothed edge
      // counts as its own colour.
      if (!Near(line[x], background, 2)) others.insert(line[x] | 0xff000000u);
    }
  }
  if (static_cast<int>(others.size()) < minColours) {
    return ::testing::AssertionFailure() << "only " << others.size() << " colours besides the background";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quenlark::test_support
