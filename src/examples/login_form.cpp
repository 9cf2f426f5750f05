/*
 * Builds a login form with a checked user name, a checked password and a search entry that has its
 * own button. Each checked entry carries its validator, and the submit handler asks ValidateAll
 * about both before it logs anything. The search entry is left out of that check, so its content
 * has no effect on submitting.
 */
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/console.h"
#include "examples/demos.h"
#include "examples/form_demos.h"
#include "logger/logger.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewLoginFormWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Form Validation Example"));
  QWidget* w = window.get();

  auto* username = NewValidatedEntry("Enter username...",
                                     PatternValidator("^[a-zA-Z0-9]+$", "Only letters and numbers are allowed"));
  username->setObjectName(QStringLiteral("username"));
  auto* password = NewValidatedEntry(
      "Enter password...",
      [](const std::string& text) -> Status {
        // Six characters pass and five fail. An empty Status means the text is accepted.
        if (CharacterCount(text) < 6) return Fail("Password must be at least 6 characters");
        return {};
      },
      true);
  password->setObjectName(QStringLiteral("password"));
  EntryWithButton* search = NewEntryWithButton("Buscar", [] { PrintErrLine("Texto actual:"); });

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Username"), username);
  form->addRow(QStringLiteral("Buscar"), search);
  form->addRow(QStringLiteral("Password"), password);

  auto* submit = new QPushButton(QStringLiteral("Submit"));
  submit->setDefault(true);
  QObject::connect(submit, &QPushButton::clicked, w, [username, password] {
    // A failed check ends the click here, so the lines below run just for accepted input.
    if (!ValidateAll({username, password})) return;
    logger::PlainLog("Form submitted successfully!");
    // The user name is logged on success; the password is kept out of the log on purpose of this
    // handler's output.
    logger::PlainLog(fmt::format("Username: {}", username->text().toStdString()));
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(submit);

  auto* box = new QVBoxLayout(w);
  box->addWidget(new QLabel(QStringLiteral("Login Form")));
  box->addLayout(form);
  box->addLayout(buttons);
  window->adjustSize();
  return window;
}

void LoginFormExample() { RunExample(NewLoginFormWindow); }

}  // namespace quenlark::examples
