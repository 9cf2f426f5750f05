/*
 * Shows a list whose rows are clickable labels: a right click opens a context menu for the row's
 * name, a left click prints it. Each label's handlers carry their own row number and name, so they
 * need no lookup when clicked.
 */
#include <QListWidget>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/examples.h"
#include "examples/right_clickable_label.h"

namespace quenlark::examples {

void ContextualMenuExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("List with Context Menu"));

  const std::vector<std::string> items = {"File1.txt", "File2.txt", "Folder1", "Image.png"};
  auto* list = new QListWidget(window.get());
  QWidget* canvas = window.get();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Giving the list to the constructor appends the item at once, so the row number equals i.
    auto* row = new QListWidgetItem(list);
    RightClickableLabel* label = NewRightClickableLabel("", nullptr, nullptr);
    label->setContentsMargins(4, 2, 4, 2);
    row->setSizeHint(label->sizeHint());
    list->setItemWidget(row, label);
    const int index = static_cast<int>(i);
    const std::string name = items[i];
    label->Text = name;
    label->OnRightClick = [list, index, canvas, name](QPointF pos) {
      // The label covers its row and handles the click, so the handler selects the row itself
      // before the menu opens.
      list->setCurrentRow(index);
      showContextMenuAtPosition(canvas, name, pos);
    };
    label->OnLeftClick = [list, index, name](QPointF) {
      list->setCurrentRow(index);
      PrintText(fmt::format("Left clicked on: {}\n", name));
    };
    // Text is a plain field, assigned after the label was made, so the label has to be told to
    // show it.
    label->Refresh();
  }

  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  window->resize(300, 300);
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
