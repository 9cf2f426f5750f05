/*
 * Shows twelve buttons in a scrollable grid whose column count follows the window width. The
 * poller reports a new size on its worker thread, which works out the columns and passes the
 * relayout to the UI thread, where the widgets may be touched.
 */
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/grid_columns.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/scroll.h"

namespace quenlark::examples {

namespace {

void FillGrid(QWidget* container, const std::vector<QPushButton*>& buttons, int cols) {
  // A widget keeps its existing layout until that is deleted, and deleting it leaves the buttons
  // alive. With 3 columns, index 4 lands in row 1, column 1. cols must not be zero.
  delete container->layout();
  auto* grid = new QGridLayout(container);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    grid->addWidget(buttons[i], static_cast<int>(i) / cols, static_cast<int>(i) % cols);
  }
}

}  // namespace

void GridWrapExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Grid adaptable"));

  auto* container = new QWidget;
  std::vector<QPushButton*> buttons;
  for (int i = 1; i <= 12; ++i) {
    auto* button = new QPushButton(QString::fromStdString(fmt::format("Botón {}", i)), container);
    QObject::connect(button, &QPushButton::clicked, [i] { PrintLine(fmt::format("Clic en botón {}", i)); });
    buttons.push_back(button);
  }
  FillGrid(container, buttons, 3);
  QScrollArea* scroll = ui::toolkit::NewVScroll(container);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // A width of 600 gives 3 columns by ColumnsForWidth, matching the first fill.
  window->resize(600, 400);

  auto columns = std::make_shared<int>(3);  // touched on the UI thread only
  QPointer<QWidget> gridContainer(container);
  CanvasSizePoller poller(window.get(), [gridContainer, buttons, columns](QSize size) {
    const int cols = ColumnsForWidth(size.width());
    ui::toolkit::RunOnUiThread([gridContainer, buttons, columns, cols] {
      // Skips the relayout when the container is gone or the count is unchanged, as from width 600
      // to 700.
      if (!gridContainer || *columns == cols) return;
      *columns = cols;
      FillGrid(gridContainer, buttons, cols);
      gridContainer->updateGeometry();
      gridContainer->update();
    });
  });
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
