// Renders the committed SVG artwork into the PNG pictures embedded in the program.
// Usage: render_artwork <artwork folder> <resources folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

// One conversion: the SVG to read, the PNG to write and the PNG's size in pixels.
struct Picture {
  const char* source;  // in the artwork folder
  const char* target;  // relative to the resources folder
  int width;
  int height;
};

constexpr Picture kPictures[] = {
    {"splash.svg", "assets/splash.png", 300, 223},
    {"systray_icon.svg", "assets/systray_icon.png", 196, 196},
    {"quenlark_logo_about.svg", "assets/quenlark_logo_about.png", 140, 152},
    {"Icon.svg", "Icon.png", 256, 256},
};

// The drawing is scaled to fill the whole width x height rectangle, so a size whose proportions
// differ from the SVG's stretches it.
bool RenderSvg(const QString& source, const QString& target, int width, int height) {
  QSvgRenderer renderer(source);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "render_artwork: cannot read %s\n", qPrintable(source));
    return false;
  }
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels; whatever the SVG leaves unpainted must be
  // transparent.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  renderer.render(&painter, QRectF(0, 0, width, height));
  // The painter must let go of the image before it is saved.
  painter.end();
  if (!image.save(target, "PNG", 9)) {
    std::fprintf(stderr, "render_artwork: cannot write %s\n", qPrintable(target));
    return false;
  }
  return true;
}

// 64 x 64 of 8 x 8 squares, grey first; opaque, so it is written without alpha.
bool RenderCheckerboard(const QString& target) {
  QImage image(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // An even sum of column and row is grey: (0, 0) gives 0, grey; (8, 0) gives 1, white; (8, 8)
      // gives 2, grey again.
      const bool grey = ((x / 8) + (y / 8)) % 2 == 0;
      image.setPixel(x, y, grey ? qRgb(220, 220, 220) : qRgb(255, 255, 255));
    }
  }
  return image.save(target, "PNG", 9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_artwork <artwork folder> <resources folder>\n");
    return 2;
  }
  // Must come before the QGuiApplication, which picks its platform plugin when constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir artwork(QString::fromLocal8Bit(argv[1]));
  const QDir out(QString::fromLocal8Bit(argv[2]));
  // QImage::save does not create folders.
  out.mkpath("assets");
  bool ok = true;
  for (const Picture& p : kPictures) {
    // The call stands left of && so that one failed picture does not stop the others from being
    // rendered.
    ok = RenderSvg(artwork.filePath(p.source), out.filePath(p.target), p.width, p.height) && ok;
  }
  ok = RenderCheckerboard(out.filePath("assets/checkerboard.png")) && ok;
  return ok ? 0 : 1;
}
