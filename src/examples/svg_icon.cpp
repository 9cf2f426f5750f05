/*
 * Builds a demo window with two tinted icons, three buttons that recolour the first of them and a
 * button that prints a line. NewSVGIconsWindow returns the window together with the icon objects;
 * these must live as long as the colour buttons can be clicked, since their handlers hold a plain
 * pointer to the first icon.
 */
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

SVGIconsWindow NewSVGIconsWindow() {
  namespace res = ui::resources;
  SVGIconsWindow s;
  const Color purple = Color::RGBA(128, 0, 128, 255);
  s.playIcon = ui::widgets::NewSVGIconWidgetFromResource("play", res::ResourcePlaySvg, purple);
  s.loopIcon = ui::widgets::NewSVGIconWidgetFromResource("loop", res::ResourceLoopSvg, purple);
  s.playButtonResource = s.playIcon->Resource();

  s.window = std::make_unique<QWidget>();
  s.window->setWindowTitle(QStringLiteral("Tinted SVG from File Resource"));
  // Stays valid when s is returned, because moving the smart pointer does not move the icon it
  // points to.
  ui::widgets::SVGIconWidget* play = s.playIcon.get();

  auto* colors = new QHBoxLayout;
  const std::pair<const char*, Color> tints[] = {{"Red", Color::RGBA(255, 0, 0, 255)},
                                                 {"Green", Color::RGBA(0, 255, 0, 255)},
                                                 {"Blue", Color::RGBA(0, 0, 255, 255)}};
  for (const auto& [caption, tint] : tints) {
    auto* b = new QPushButton(QString::fromUtf8(caption));
    // The window serves as context object, so the connection ends with it. Each handler has its
    // own copy of tint.
    QObject::connect(b, &QPushButton::clicked, s.window.get(), [play, tint] { play->SetColor(tint); });
    colors->addWidget(b);
  }

  s.playButton = new QPushButton(ui::toolkit::ResourceIcon(*s.playButtonResource), QStringLiteral("Play"));
  QObject::connect(s.playButton, &QPushButton::clicked, s.window.get(), [] { PrintLine("Play clicked"); });

  auto* column = new QVBoxLayout;
  column->addWidget(s.playIcon->CanvasObject(), 0, Qt::AlignHCenter);
  column->addWidget(s.loopIcon->CanvasObject(), 0, Qt::AlignHCenter);
  column->addWidget(s.playButton);
  column->addLayout(colors);

  auto* outer = new QVBoxLayout(s.window.get());
  outer->addStretch(1);
  auto* centreRow = new QHBoxLayout;
  centreRow->addStretch(1);
  centreRow->addLayout(column);
  centreRow->addStretch(1);
  outer->addLayout(centreRow);
  outer->addStretch(1);
  s.window->resize(300, 300);
  return s;
}

void SVGIconsExample() {
  // Qt needs the application object before any widget. As locals are destroyed in reverse order,
  // the window also goes before it.
  auto app = ExampleApp();
  SVGIconsWindow s = NewSVGIconsWindow();
  RunUntilClosed(*app, s.window);
}

}  // namespace quenlark::examples
