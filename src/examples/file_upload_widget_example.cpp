/*
 * Builds a window around one file upload widget that is limited to sound files and starts with a
 * file already chosen. The widget gets its settings through an options struct, including an
 * adapter that connects it to the configuration layer's file system.
 */
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "config/file_system.h"
#include "examples/app.h"
#include "examples/demos.h"
#include "examples/file_demos.h"
#include "ui/widgets/file_upload_widget.h"

namespace quenlark::examples {

std::unique_ptr<QWidget> NewFileUploadWidgetWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("File Upload Widget Example"));
  std::shared_ptr<config::FileSystemInterface> fs = config::NewFileSystem();

  ui::widgets::FileUploadWidgetOptions options;
  // The preset CurrentFile lies below this folder, in its halloween subfolder.
  options.BasePath = "example_config/sounds/";
  options.AllowedFormats = {".mp3", ".wav", ".ogg"};
  options.CurrentFile = "example_config/sounds/halloween/creepy_halloween_melody.mp3";
  options.OnChanged = [](const std::string&) {};
  options.Parent = window.get();
  // The adapter is given the shared file system, and the widget receives the adapter rather than
  // the file system itself.
  options.FileSystem = std::make_shared<ui::widgets::ConfigFileSystem>(fs);
  auto* upload = ui::widgets::NewFileUploadWidget(options);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Sound File"), upload);
  auto* box = new QVBoxLayout(window.get());
  box->addWidget(new QLabel(QStringLiteral("File Upload Widget Example")));
  box->addLayout(form);
  box->addStretch(1);
  window->resize(600, 600);
  return window;
}

void FileUploadWidgetExample() { RunExample(NewFileUploadWidgetWindow); }

}  // namespace quenlark::examples
