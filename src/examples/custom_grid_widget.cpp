/*
 * Fills a grid widget with twenty sound panels and shows it in a vertical scroll area under a
 * heading. The panels are made first and handed to the grid as a list; their taps and volume
 * changes are printed with the panel's number.
 */
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/sound_panels.h"
#include "ui/toolkit/scroll.h"
#include "ui/widgets/custom_grid_widget.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::examples {

namespace w = ui::widgets;

std::vector<QWidget*> CreateSoundPanelWidgets(int n) {
  std::vector<QWidget*> panels;
  for (int i = 1; i <= n; ++i) {
    w::SoundPanelWidgetOptions o;
    o.SoundName = fmt::format("Botón {}", i);
    o.InitialVolume = 1.0;
    // Captures i by value, since the handler runs long after the loop has ended.
    o.OnTap = [i](w::SoundPanelWidget*) { PrintLine(fmt::format("Clic en botón {}", i)); };
    o.OnVolumeChanged = [i](double v) { PrintText(fmt::format("Volumen cambiado en botón {}: {:.2f}\n", i, v)); };
    w::SoundPanelWidget* panel = w::NewSoundPanelWidget(o);
    // Fixed sample values, the same on every panel.
    panel->SetProgress(0.5f);
    panel->SetBottomRightText("1.5KB");
    panel->SetBottomLeftText("00:03");
    panel->SetBackgroundColor(Color::RGBA(255, 0, 0, 255));
    panel->SetProgressColor(Color::RGBA(0, 255, 0, 255));
    panels.push_back(panel);
  }
  return panels;
}

void CustomGridWidgetExample() {
  // Comes first because Qt widgets, the panels included, cannot be made without an application.
  auto app = ExampleApp();
  auto grid = w::NewCustomGridWidget({.Items = CreateSoundPanelWidgets(20), .Padding = 10, .Config = nullptr});
  if (!grid) {
    PrintText(fmt::format("Error creating grid widget: {}\n", grid.error().message()));
    return;
  }
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8("Grid 16:10 con scroll y sin tamaño mínimo"));
  QScrollArea* scroll = ui::toolkit::NewVScroll(*grid);
  scroll->setMinimumSize(200, 200);
  auto* layout = new QVBoxLayout(window.get());
  layout->addWidget(new QLabel(QStringLiteral("SoundGrid")));
  // Stretch 1 gives the spare height to the scroll area, while the heading keeps its own.
  layout->addWidget(scroll, 1);
  window->resize(600, 400);
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
