#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/file_system.h"
#include "core/error.h"
#include "core/try.h"

class QLineEdit;
class QToolButton;

namespace quenlark::ui::widgets {

// The one file operation the upload widget needs. The implementation copies the whole file,
// creating the destination's folder when missing and replacing an existing destination.
class FileSystemInterface {
 public:
  virtual ~FileSystemInterface() = default;
  virtual Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) = 0;
  // Copies the file to destPath, or beside it when the copy settles on another name, and
  // returns the path actually written. Plain copies write destPath itself.
  virtual Result<std::string> CopyFileReportingPath(const std::string& originalPath, const std::string& destPath) {
    QUENLARK_TRY(CopyFileFromURI(originalPath, destPath));
    return destPath;
  }
};

// The configuration's file operations seen through the widget's interface.
class ConfigFileSystem : public FileSystemInterface {
 public:
  explicit ConfigFileSystem(std::shared_ptr<config::FileSystemInterface> fs) : fs_(std::move(fs)) {}
  Status CopyFileFromURI(const std::string& originalPath, const std::string& destPath) override {
    return fs_->CopyFileFromURI(originalPath, destPath);
  }
  // Never replaces a different file already in the folder: the copy takes a free name instead.
  Result<std::string> CopyFileReportingPath(const std::string& originalPath, const std::string& destPath) override {
    return fs_->CopyFileToFreeName(originalPath, destPath);
  }

 private:
  std::shared_ptr<config::FileSystemInterface> fs_;
};

struct FileUploadWidgetOptions {
  std::string BasePath;                     // its "sounds" subfolder receives the copies
  std::vector<std::string> AllowedFormats;  // extensions with their dot: ".mp3"
  std::string CurrentFile;                  // the stored path of the current file; empty for none
  std::function<void(const std::string&)> OnChanged;  // the new stored path
  QWidget* Parent = nullptr;                // hosts the dialogs
  std::shared_ptr<FileSystemInterface> FileSystem;    // none: picks change the path, nothing is copied
  // Checks a picked file before anything is copied or changed (the sound form refuses files
  // that do not decode); an error is shown and the pick is dropped. None accepts every file.
  std::function<Status(const std::string&)> AcceptFile;
  // Replaces the file-open dialog (tests): returns the picked path, an empty text when the
  // user cancelled, or an error.
  std::function<Result<std::string>()> ChooseFile;
};

// The "File:" field of the sound form: the current file's name, an upload button that copies
// the picked file into <BasePath>/sounds and a clear button.
class FileUploadWidget : public QWidget {
 public:
  ~FileUploadWidget() override;

  std::shared_ptr<FileSystemInterface> FileSystem;
  // Always the current stored path; read by the sound form on save.
  std::string Text;

  // Takes filePath as the stored path; OnChanged only when it differs from the current one.
  void SetFile(const std::string& filePath);
  const std::string& GetCurrentFile() const { return currentFile; }
  // none removes it.
  void SetValidator(std::function<Status(const std::string&)> validator);
  // The validator's result on the current file; without one, "file is required" for no file.
  Status Validate();

  // As FileUploadWidgetOptions::ChooseFile, for a widget another part built (tests).
  void SetChooseFile(std::function<Result<std::string>()> choose) { chooseFile = std::move(choose); }

  QLineEdit* FileEntry() const { return fileEntry; }
  QToolButton* UploadButton() const { return uploadButton; }
  QToolButton* ResetButton() const { return resetButton; }
  // The file-open dialog, made once at the first upload and reused; nullptr before.
  QFileDialog* FileDialog() const { return fileDialog.data(); }
  // "<BasePath>/sounds", cleaned.
  const std::string& SoundsPath() const { return basePath; }

 private:
  friend FileUploadWidget* NewFileUploadWidget(const FileUploadWidgetOptions& options);
  explicit FileUploadWidget(const FileUploadWidgetOptions& options);

  void onUpload();
  QFileDialog* ensureFileDialog();
  void onDialogResult(const Result<std::string>& picked);
  void processSelection(const std::string& path);
  // The refusal of a picked file, or none when it may be used.
  Status checkSelection(const std::string& path) const;
  // The path the copy wrote; the picked path itself when it is already in place.
  Result<std::string> copyFile(const std::string& path, const std::string& name);
  void refuse(const Error& err);
  void refresh();

  std::string basePath;
  std::vector<std::string> allowedFormats;
  std::string currentFile;
  std::function<void(const std::string&)> onChanged;
  QWidget* parent = nullptr;
  QLineEdit* fileEntry = nullptr;
  QToolButton* uploadButton = nullptr;
  QToolButton* resetButton = nullptr;
  QPointer<QFileDialog> fileDialog;
  std::function<Result<std::string>()> chooseFile;
  std::function<Status(const std::string&)> acceptFile;
  std::function<Status(const std::string&)> validator;
};

// Builds the widget (no parent; the layout it is placed in takes it).
FileUploadWidget* NewFileUploadWidget(const FileUploadWidgetOptions& options);

// The path a pick of selectedPath is stored as when nothing is copied, given the current stored
// path: the current folder kept with the new name, the bare name for a current file without a
// folder, and "sounds/<name>" when there is no current file. A copied file is stored as
// "sounds/<name the copy wrote>".
std::string StoredPathFor(const std::string& currentFile, const std::string& selectedPath);

}  // namespace quenlark::ui::widgets
