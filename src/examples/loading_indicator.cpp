/*
 * Builds a small window whose two buttons switch an endless progress bar on and off. Both click
 * handlers work on the same bar and status label, held as raw pointers; the layouts make those
 * widgets children of the window, so they last as long as the buttons that use them. The builder
 * returns an owning pointer, and the example entry passes the builder itself to RunExample.
 */
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewLoadingIndicatorWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Barra de Progreso Infinita"));
  QWidget* w = window.get();

  // A range of 0..0 is Qt's endless bar; 0..1 at 0 keeps it still.
  auto* bar = new QProgressBar;
  bar->setTextVisible(false);
  bar->setRange(0, 1);
  bar->setValue(0);
  bar->hide();
  auto* status = new QLabel(QStringLiteral("Presiona 'Iniciar' para simular una carga."));
  status->setObjectName(QStringLiteral("status"));

  auto* start = new QPushButton(QStringLiteral("Iniciar Carga Indefinida"));
  QObject::connect(start, &QPushButton::clicked, w, [bar, status] {
    bar->setRange(0, 0);
    bar->show();
    status->setText(QStringLiteral("Cargando datos. Por favor, espera..."));
  });
  auto* stop = new QPushButton(QStringLiteral("Detener Carga"));
  QObject::connect(stop, &QPushButton::clicked, w, [bar, status] {
    // Restoring 0..1 at 0 puts the bar back in its built state, so a later start begins from the
    // same point.
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->hide();
    status->setText(QStringLiteral("Carga detenida. Presiona 'Iniciar' para reanudar."));
  });

  auto* buttons = new QGridLayout;
  buttons->addWidget(start, 0, 0);
  buttons->addWidget(stop, 0, 1);
  auto* box = new QVBoxLayout(w);
  box->addWidget(status);
  box->addWidget(bar);
  box->addLayout(buttons);
  box->addStretch(1);
  window->resize(350, 200);
  return window;
}

void LoadingIndicatorExample() { RunExample(NewLoadingIndicatorWindow); }

}  // namespace quenlark::examples
