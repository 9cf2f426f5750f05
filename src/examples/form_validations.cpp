/*
 * Builds a form of three text fields, each with an error label below it and a check function that
 * returns a message, or an empty string when the text passes. The same check runs on every edit
 * and again on send, so both paths agree on what is valid. Sending shows a confirmation only when
 * all three checks pass.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/form_demos.h"
#include "ui/toolkit/dialogs.h"

namespace quenlark::examples {

std::string ValidateName(const std::string& name) {
  // Trimming makes a name of nothing but spaces count as empty.
  if (QString::fromStdString(name).trimmed().isEmpty()) return "El nombre no puede estar vacío";
  return {};
}

std::string ValidateEmail(const std::string& email) {
  if (email.find('@') == std::string::npos || email.find('.') == std::string::npos) return "Email inválido";
  return {};
}

std::string ValidatePassword(const std::string& password) {
  // Counts characters, not UTF-8 bytes: "ñandú" takes 7 bytes but has 5 characters, so it fails.
  if (CharacterCount(password) < 6) return "La contraseña debe tener al menos 6 caracteres";
  return {};
}

std::unique_ptr<QWidget> NewFormValidationsWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8("Formulario con Validación"));
  QWidget* w = window.get();

  struct Field {
    QLineEdit* entry;
    QLabel* error;
    std::string (*check)(const std::string&);
  };
  auto makeField = [](const char* placeholder, std::string (*check)(const std::string&), const char* name) {
    auto* entry = new QLineEdit;
    entry->setPlaceholderText(QString::fromUtf8(placeholder));
    entry->setObjectName(QString::fromUtf8(name));
    auto* error = new QLabel;
    error->setObjectName(QString::fromUtf8(name) + QStringLiteral("Error"));
    QFont italic = error->font();
    italic.setItalic(true);
    error->setFont(italic);
    // An empty result clears the label once the text becomes valid. The signal fires only on a
    // change, so an untouched form shows no errors at first.
    QObject::connect(entry, &QLineEdit::textChanged, error, [error, check](const QString& text) {
      error->setText(QString::fromStdString(check(text.toStdString())));
    });
    return Field{entry, error, check};
  };
  const Field name = makeField("Introduce tu nombre", ValidateName, "name");
  const Field email = makeField("Introduce tu email", ValidateEmail, "email");
  const Field password = makeField("Introduce tu contraseña", ValidatePassword, "password");
  // Hides only what is displayed; text() still returns the typed password to the check.
  password.entry->setEchoMode(QLineEdit::Password);

  auto* send = new QPushButton(QStringLiteral("Enviar"));
  // The fields are captured by value because the local structs end with this function, while the
  // widgets they point to live on in the window.
  QObject::connect(send, &QPushButton::clicked, w, [w, name, email, password] {
    bool ok = true;
    // The loop goes on after a failure so that each failing field shows its message in one click,
    // including fields never edited.
    for (const Field& f : {name, email, password}) {
      const std::string message = f.check(f.entry->text().toStdString());
      if (message.empty()) continue;
      f.error->setText(QString::fromStdString(message));
      ok = false;
    }
    if (ok) {
      ui::toolkit::ShowInformation(QString::fromUtf8("Éxito"), QStringLiteral("Formulario enviado correctamente"), w);
    }
  });

  auto* box = new QVBoxLayout(w);
  box->addWidget(new QLabel(QStringLiteral("Nombre:")));
  box->addWidget(name.entry);
  box->addWidget(name.error);
  box->addWidget(new QLabel(QStringLiteral("Email:")));
  box->addWidget(email.entry);
  box->addWidget(email.error);
  box->addWidget(new QLabel(QString::fromUtf8("Contraseña:")));
  box->addWidget(password.entry);
  box->addWidget(password.error);
  box->addWidget(send);
  box->addStretch(1);
  window->resize(400, 300);
  return window;
}

void FormValidationsExample() { RunExample(NewFormValidationsWindow); }

}  // namespace quenlark::examples
