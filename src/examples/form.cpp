/*
 * Builds a small window with three labelled text rows, a separator line and a row of buttons, and
 * hands it to the common example runner.
 */
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/form_demos.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewFormWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Formulario Horizontal"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Nombre:"), new QLineEdit);
  form->addRow(QStringLiteral("Email:"), new QLineEdit);
  form->addRow(QString::fromUtf8("Teléfono:"), new QLineEdit);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);

  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  auto* save = new QPushButton(QStringLiteral("Guardar"));
  // The click handler outlives this function, so it captures the plain pointer; the widget's
  // address stays the same when the unique_ptr moves to the caller.
  QWidget* w = window.get();
  QObject::connect(cancel, &QPushButton::clicked, w, [w] { w->close(); });
  auto* buttons = new QHBoxLayout;
  // The stretch takes the spare width and pushes both buttons to the right.
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(save);

  auto* box = new QVBoxLayout(w);
  box->addLayout(form);
  box->addWidget(separator);
  box->addLayout(buttons);
  window->resize(400, 200);
  return window;
}

void FormExample() { RunExample(NewFormWindow); }

}  // namespace quenlark::examples
