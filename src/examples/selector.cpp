/*
 * Wraps a combo box in a widget that reports the chosen text through a callback, and shows it in a
 * window that echoes the choice. NewCustomSelector fills the box, connects it and then calls
 * CreateRenderer, which needs selectBox to exist already.
 */
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"

namespace quenlark::examples {

CustomSelector* NewCustomSelector(std::vector<std::string> options, std::function<void(const std::string&)> changed) {
  auto* s = new CustomSelector;
  s->Options = std::move(options);
  s->OnChanged = std::move(changed);
  s->selectBox = new QComboBox(s);
  for (const std::string& o : s->Options) s->selectBox->addItem(QString::fromStdString(o));
  s->selectBox->setPlaceholderText(QStringLiteral("(Select one)"));
  // Adding items can make Qt select the first one, so the choice is cleared to show the
  // placeholder. This happens before the connection below, so building the selector reports
  // nothing.
  s->selectBox->setCurrentIndex(-1);
  QObject::connect(s->selectBox, &QComboBox::currentIndexChanged, s, [s](int index) {
    // Index -1 means the choice was cleared, which is not passed on.
    if (index < 0) return;
    if (s->OnChanged) s->OnChanged(s->selectBox->itemText(index).toStdString());
  });
  s->CreateRenderer();
  return s;
}

QLayout* CustomSelector::CreateRenderer() {
  // A widget can have just one layout, so a repeated call returns the one already there.
  if (layout()) return layout();
  auto* renderer = new QVBoxLayout(this);
  renderer->setContentsMargins(0, 0, 0, 0);
  renderer->addWidget(selectBox);
  return renderer;
}

// An empty string stands for no choice.
std::string CustomSelector::Selected() const {
  return selectBox->currentIndex() < 0 ? std::string() : selectBox->currentText().toStdString();
}

std::unique_ptr<QWidget> NewSelectorWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Custom Selector"));
  auto* status = new QLabel(QString::fromUtf8("Selecciona una opción:"));
  status->setObjectName(QStringLiteral("status"));
  CustomSelector* selector = NewCustomSelector({"Rojo", "Verde", "Azul"}, [status](const std::string& choice) {
    status->setText(QString::fromStdString(fmt::format("Elegiste: {}", choice)));
  });
  auto* box = new QVBoxLayout(window.get());
  box->addWidget(new QLabel(QStringLiteral("Ejemplo de Custom Widget - Selector")));
  box->addWidget(selector);
  box->addWidget(status);
  box->addStretch(1);
  window->resize(300, 200);
  return window;
}

void Selector() { RunExample(NewSelectorWindow); }

}  // namespace quenlark::examples
