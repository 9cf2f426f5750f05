#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "core/error.h"

class QLabel;
class QPushButton;

namespace quenlark::examples {

// Copies src into dst, creating dst (0666) or emptying an existing file first. When dst is
// src itself (the same file under any name) nothing is copied and the file stays intact.
Status copyFile(const std::string& src, const std::string& dst);
// The same copy, as the file-dialog demonstration uses it.
Status copyFileDialog(const std::string& src, const std::string& dst);

// The last element of a path ("a/b.mp3" -> "b.mp3"), trailing slashes ignored.
std::string BaseName(const std::string& path);
// $HOME joined with the parts; below the working directory when HOME is unset or empty.
std::string HomeJoin(const std::string& parts);
// Creates the folder and its missing parents, 0755; an existing folder is success.
Status MakeDirs(const std::string& path);

// The "file" window: a one-field form whose submit copies the chosen file into
// Documents/myapp/uploads of the home folder.
class FileUploadForm {
 public:
  FileUploadForm();
  ~FileUploadForm();

  QWidget* Window() const { return window.get(); }
  // "Select File": the file-open dialog; a pick goes to FilePicked.
  void SelectFile();
  void FilePicked(const std::string& path);
  void Submit();
  void Cancel();

  std::string selectedFilePath;
  std::unique_ptr<QWidget> window;
  QLabel* fileLabel = nullptr;
  QPushButton* selectButton = nullptr;
  QPushButton* submitButton = nullptr;
  QPushButton* cancelButton = nullptr;
};

// The "file_dialog" window: the file-open, folder-open and file-save dialogs, facts about the
// chosen file, reading its start and copying it into Desktop/QuenlarkCopies of the home folder.
class FileDialogWindow {
 public:
  FileDialogWindow();
  ~FileDialogWindow();

  QWidget* Window() const { return window.get(); }

  // The buttons' actions; those with a dialog hand its answer to the *Picked handler.
  void SelectSingleFile();
  void SelectMultipleFiles();
  void SelectAudioFiles();
  void SelectDirectory();
  void SaveFile();
  void ReadFileContent();
  void CopyFile();

  void FilePicked(const std::string& path);
  void DirectoryPicked(const std::string& path);
  void SavePicked(const std::string& path);
  void updateFileInfo(const std::string& path);

  std::string selectedFile;
  std::unique_ptr<QWidget> window;
  QLabel* fileInfoLabel = nullptr;
  QLabel* fileSizeLabel = nullptr;
  QLabel* fileTypeLabel = nullptr;
  QLabel* multipleFilesLabel = nullptr;
};

// The "file_upload_widget" window around the program's file upload widget.
std::unique_ptr<QWidget> NewFileUploadWidgetWindow();

}  // namespace quenlark::examples
