/*
 * Builds a small window with one volume widget in a form row and passes the function that builds
 * it to RunExample.
 */
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "examples/app.h"
#include "examples/demos.h"
#include "examples/widget_demos.h"
#include "ui/widgets/volumen_widget.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewVolumeSlicerWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Volume Slicer Example"));
  auto* volume = ui::widgets::NewVolumeWidget({.Volume = 0.5, .MinVolume = -1, .MaxVolume = 1, .OnChanged = nullptr});
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Volumne"), volume);
  // Constructing the layout on the window makes the window the parent of the widgets it takes in,
  // so they are deleted with it.
  auto* box = new QVBoxLayout(window.get());
  box->addWidget(new QLabel(QStringLiteral("Volume Slicer Example")));
  box->addLayout(form);
  box->addStretch(1);
  window->resize(300, 200);
  return window;
}

void VolumeSlicerExample() { RunExample(NewVolumeSlicerWindow); }

}  // namespace quenlark::examples
