/*
 * Builds a window with a validated user name field and two colour entries, and logs what is
 * entered in them. The colour entries report changes through one shared callback, while the button
 * logs all three fields together, reading the widgets at the moment of the click. RunExample
 * receives the function that builds the window, not a finished window.
 */
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/form_demos.h"
#include "examples/widget_demos.h"
#include "logger/logger.h"
#include "ui/color_utils/color_utils.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::examples {

namespace cu = ui::color_utils;

std::unique_ptr<QWidget> NewWidgetColorWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Color Entry Widget Example"));
  QWidget* w = window.get();

  auto defaultColor = cu::HexToColor("#784390FF");
  // The result is dereferenced below, so a failed parse has to end the program here, once its
  // message is logged.
  if (!defaultColor) {
    logger::PlainLog(defaultColor.error().message());
    std::exit(1);
  }
  // Captures nothing, so both entries can take the same callback; the logged line does not say
  // which of them changed.
  auto logChange = [](Color c) { logger::PlainLog(fmt::format("Color changed: {}", cu::ColorToHex(c))); };
  auto* background =
      ui::widgets::NewColorEntryWidget({.DefaultColor = *defaultColor, .OnChanged = logChange, .Parent = w});
  background->setObjectName(QStringLiteral("background"));
  auto* text = ui::widgets::NewColorEntryWidget({.DefaultColor = Color(), .OnChanged = logChange, .Parent = w});
  text->setObjectName(QStringLiteral("text"));
  auto* username = NewValidatedEntry("Enter username...",
                                     PatternValidator("^[a-zA-Z0-9]+$", "Only letters and numbers are allowed"));
  username->setObjectName(QStringLiteral("username"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Username"), username);
  form->addRow(QStringLiteral("Background Color"), background);
  form->addRow(QStringLiteral("Text Color"), text);

  auto* save = new QPushButton(QStringLiteral("Guardar"));
  // With w as the context object the connection ends when the window is destroyed, and the
  // captured pointers belong to widgets inside that window.
  QObject::connect(save, &QPushButton::clicked, w, [username, background, text] {
    // A colour that cannot be converted shows as empty text, and the rest of the line is still
    // logged.
    auto hex = [](Color c) { return cu::ColorToHexWithAlpha(c, true).value_or(std::string()); };
    logger::PlainLog(fmt::format("Form saved - Username: {}, Background: {}, Text: {}",
                                 username->text().toStdString(), hex(background->GetColor()), hex(text->GetColor())));
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(save);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);

  auto* box = new QVBoxLayout(w);
  box->addWidget(new QLabel(QStringLiteral("Color Entry Widget Demo")));
  box->addWidget(new QLabel(QStringLiteral("Text field shows hexadecimal value:")));
  box->addLayout(form);
  box->addWidget(separator);
  box->addLayout(buttons);
  box->addWidget(new QLabel(QStringLiteral("Widget is ready for interaction!")));
  box->addStretch(1);
  window->resize(500, 400);
  return window;
}

void WidgetColorExample() { RunExample(NewWidgetColorWindow); }

}  // namespace quenlark::examples
