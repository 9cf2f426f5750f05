/*
 * Builds a form whose name and email entries check themselves against patterns and whose colour
 * entry has its own check. Submit runs the text checks first, then the colour check, and confirms
 * only when both succeed.
 */
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/form_demos.h"
#include "logger/logger.h"
#include "ui/color_utils/color_utils.h"
#include "ui/toolkit/dialogs.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewFormValidationWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Form Validation with Qt"));
  QWidget* w = window.get();

  // Three characters are the minimum: "Ana" passes and "Al" fails.
  auto* name = NewValidatedEntry("Your name", PatternValidator("^.{3,}$", "Name must have at least 3 characters"));
  name->setObjectName(QStringLiteral("name"));
  auto* email =
      NewValidatedEntry("Your email", PatternValidator(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)", "Invalid email"));
  email->setObjectName(QStringLiteral("email"));
  auto* color = ui::widgets::NewColorEntryWidget({.DefaultColor = Color(), .OnChanged = [](Color c) {
    logger::PlainLog(fmt::format("Color changed: {}", ui::color_utils::ColorToHex(c)));
  }, .Parent = w});

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Email"), email);
  form->addRow(QStringLiteral("Name"), name);
  form->addRow(QStringLiteral("Color"), color);

  auto* submit = new QPushButton(QStringLiteral("Submit"));
  submit->setDefault(true);
  // The handler captures raw widget pointers; w is the connection's context, so the connection
  // ends when the window is destroyed.
  QObject::connect(submit, &QPushButton::clicked, w, [w, name, email, color] {
    // A failing text entry ends the handler here, so the colour is not checked on that click.
    if (!ValidateAll({name, email})) return;
    if (!color->Validate()) return;
    ui::toolkit::ShowInformation(QStringLiteral("OK"), QStringLiteral("Form submitted!"), w);
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(submit);

  auto* box = new QVBoxLayout(w);
  box->addLayout(form);
  box->addLayout(buttons);
  box->addStretch(1);
  window->resize(400, 200);
  return window;
}

void FormValidationExample() { RunExample(NewFormValidationWindow); }

}  // namespace quenlark::examples
