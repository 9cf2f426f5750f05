#include "ui/widgets/file_upload_widget.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "core/utf8.h"
#include "logger/logger.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/theme_icon_button.h"

namespace quenlark::ui::widgets {
namespace {

namespace fs = std::filesystem;

// Lexical path cleaning: no "." or ".." elements where they can go, no doubled or trailing
// separators, "." for nothing.
std::string Clean(const std::string& p) {
  if (p.empty()) return ".";
  std::string s = fs::path(p).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  return Clean(a + "/" + b);
}

// The last element; "." for an empty path, "/" for the root.
std::string Base(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Everything but the last element, cleaned; "." when there is no folder.
std::string Dir(const std::string& p) {
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return Clean(p.substr(0, slash + 1));
}

}  // namespace

std::string StoredPathFor(const std::string& currentFile, const std::string& selectedPath) {
  const std::string name = Base(selectedPath);
  if (currentFile.empty()) return Join("sounds", name);
  const std::string dir = Dir(currentFile);
  if (dir != ".") return Join(dir, name);
  return name;
}

FileUploadWidget* NewFileUploadWidget(const FileUploadWidgetOptions& options) {
  return new FileUploadWidget(options);
}

FileUploadWidget::FileUploadWidget(const FileUploadWidgetOptions& options) : QWidget(nullptr) {
  logger::Debug("Creating file upload widget", "basePath", options.BasePath, "currentFile", options.CurrentFile,
                "allowedFormats", options.AllowedFormats);
  basePath = Join(options.BasePath, "sounds");
  allowedFormats = options.AllowedFormats;
  currentFile = options.CurrentFile;
  Text = currentFile;
  onChanged = options.OnChanged;
  parent = options.Parent;
  FileSystem = options.FileSystem;
  chooseFile = options.ChooseFile;
  acceptFile = options.AcceptFile;

  fileEntry = new QLineEdit(this);
  fileEntry->setEnabled(false);
  fileEntry->setPlaceholderText(QStringLiteral("No file selected"));
  uploadButton = new ThemeIconButton("upload", this);
  resetButton = new ThemeIconButton("contentClear", this);
  uploadButton->setToolTip(QStringLiteral("Choose a file"));
  resetButton->setToolTip(QStringLiteral("Clear"));
  QObject::connect(uploadButton, &QToolButton::clicked, this, [this] { onUpload(); });
  QObject::connect(resetButton, &QToolButton::clicked, this, [this] {
    logger::Debug("Reset button clicked");
    SetFile("");
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(toolkit::Padding()));
  row->addWidget(fileEntry, 1);
  row->addWidget(uploadButton);
  row->addWidget(resetButton);
  const int h = std::max(32, fileEntry->sizeHint().height());
  fileEntry->setMinimumHeight(h);
  uploadButton->setFixedSize(h, h);
  resetButton->setFixedSize(h, h);

  refresh();
  logger::Debug("File upload widget created", "basePath", basePath);
}

FileUploadWidget::~FileUploadWidget() { delete fileDialog.data(); }

QFileDialog* FileUploadWidget::ensureFileDialog() {
  if (fileDialog) return fileDialog;
  // Made on first use: building one takes tens of milliseconds, and the sound list builds a
  // form for every sound the user selects.
  fileDialog = toolkit::NewFileDialog(QStringLiteral("Open File"), parent);
  fileDialog->setFileMode(QFileDialog::ExistingFile);
  fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (!allowedFormats.empty()) {
    QStringList patterns;
    for (const auto& ext : allowedFormats) patterns << QStringLiteral("*") + QString::fromStdString(ext);
    fileDialog->setNameFilter(QStringLiteral("Files (%1)").arg(patterns.join(' ')));
  }
  QObject::connect(fileDialog, &QFileDialog::finished, this, [this](int result) {
    QString picked;
    if (result == QDialog::Accepted && !fileDialog->selectedFiles().isEmpty()) {
      picked = fileDialog->selectedFiles().first();
    }
    onDialogResult(picked.toStdString());
  });
  return fileDialog;
}

void FileUploadWidget::refresh() {
  fileEntry->setText(currentFile.empty() ? QString() : QString::fromStdString(Base(currentFile)));
  resetButton->setEnabled(!currentFile.empty());
}

void FileUploadWidget::SetFile(const std::string& filePath) {
  logger::Debug("Setting file", "filePath", filePath, "currentFile", currentFile);
  if (filePath == currentFile) return;
  currentFile = filePath;
  Text = filePath;
  refresh();
  logger::Debug("Reset button state updated", "enabled", !currentFile.empty(), "currentFile", currentFile);
  if (onChanged) {
    logger::Debug("Invoking file change callback", "filePath", filePath);
    onChanged(filePath);
  }
  logger::Debug("File set successfully", "filePath", filePath);
}

void FileUploadWidget::SetValidator(std::function<Status(const std::string&)> v) {
  logger::Debug("Setting validator on file upload widget", "hasValidator", static_cast<bool>(v));
  validator = std::move(v);
}

Status FileUploadWidget::Validate() {
  if (validator) {
    logger::Debug("Validating file using custom validator", "currentFile", currentFile);
    return validator(currentFile);
  }
  if (!currentFile.empty()) return {};
  return Fail("file is required");
}

void FileUploadWidget::onUpload() {
  logger::Debug("File selection dialog opened", "allowedFormats", allowedFormats);
  QWidget* win = parent ? parent->window() : window();
  const QSize winSize = win->size();
  const int w = static_cast<int>(winSize.width() * 0.8), h = static_cast<int>(winSize.height() * 0.8);
  logger::Debug("Resizing file dialog", "winSize", fmt::format("{}x{}", winSize.width(), winSize.height()),
                "dialogWidth", w, "dialogHeight", h);
  if (chooseFile) {
    onDialogResult(chooseFile());
    return;
  }
  QFileDialog* dlg = ensureFileDialog();
  dlg->resize(w, h);
  dlg->open();
}

void FileUploadWidget::onDialogResult(const Result<std::string>& picked) {
  if (!picked) {
    logger::Error("File dialog error", "error", picked.error());
    toolkit::ShowError(picked.error(), parent);
    return;
  }
  if (picked->empty()) {
    logger::Debug("File selection cancelled by user");
    return;
  }
  const std::string& path = *picked;
  // The pick is read through an open handle, as a file chosen in the dialog is handed over.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    const Error err = OsError("open", path, errno);
    logger::Error("File dialog error", "error", err);
    toolkit::ShowError(err, parent);
    return;
  }
  logger::Debug("File selected from dialog", "filePath", path);
  processSelection(path);
  std::fclose(f);
}

void FileUploadWidget::refuse(const Error& err) {
  logger::Error("File not accepted", "error", err, "currentFile", currentFile);
  toolkit::ShowError(err, parent);
}

Status FileUploadWidget::checkSelection(const std::string& path) const {
  const std::string name = Base(path);
  std::error_code ec;
  // A typed path bypasses the dialog's filter, so a folder or any other kind of file can come.
  if (fs::is_directory(path, ec)) return Fail(fmt::format("cannot use {}: it is a folder, not a file", name));
  if (!fs::is_regular_file(path, ec)) return Fail(fmt::format("cannot use {}: it is not a regular file", name));
  if (!allowedFormats.empty()) {
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    bool allowed = false;
    std::string list;
    for (const auto& a : allowedFormats) {
      std::string want = a;
      std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
      allowed = allowed || want == ext;
      list += (list.empty() ? "" : ", ") + a;
    }
    if (!allowed) return Fail(fmt::format("cannot use {}: only {} files can be chosen", name, list));
  }
  if (acceptFile) {
    if (Status st = acceptFile(path); !st) return Fail(fmt::format("cannot use {}: {}", name, st.error().message()));
  }
  return {};
}

void FileUploadWidget::processSelection(const std::string& path) {
  logger::Debug("Processing file selection", "filePath", path);
  const std::string name = Base(path);
  logger::Debug("File name extracted", "fileName", name, "filePath", path);
  if (Status st = checkSelection(path); !st) {
    refuse(st.error());
    return;
  }
  // Copied before the path changes: a failed copy must leave the field as it was, and the copy
  // may settle on another name than the picked one.
  std::string stored;
  if (!FileSystem) {
    logger::Warn("FileSystem not initialized, skipping file copy", "filePath", path);
    stored = StoredPathFor(currentFile, path);
  } else {
    auto written = copyFile(path, name);
    if (!written) {
      refuse(written.error());
      return;
    }
    // The copy lives in the sounds folder, so that is where the stored path points.
    stored = Dir(*written) == basePath ? Join("sounds", Base(*written)) : *written;
  }
  logger::Debug("File current path resolved", "currentFilePath", stored, "selectedFilePath", path);
  SetFile(stored);
}

Result<std::string> FileUploadWidget::copyFile(const std::string& path, const std::string& name) {
  logger::Debug("Updating file info", "filePath", path, "fileName", name);
  // The stored path names the copy, and the configuration holds only UTF-8: a name that is not
  // (a Latin-1 one, say) is copied under its UTF-8 form, which takes a free name on a clash.
  const std::string dest = Join(basePath, utf8::ToValid(name));
  logger::Debug("Destination path resolved", "destPath", dest);
  // A file picked from the sounds folder is already in place; copying it onto itself would
  // empty it first.
  std::error_code ec;
  if (fs::equivalent(path, dest, ec) && !ec) {
    logger::Debug("File already in place, copy skipped", "sourcePath", path, "destPath", dest);
    return dest;
  }
  auto written = FileSystem->CopyFileReportingPath(path, dest);
  if (!written) {
    logger::Error("Failed to copy file", "sourcePath", path, "destPath", dest, "error", written.error());
    return FailWrap("failed to copy file", std::move(written.error()));
  }
  logger::Debug("File copied successfully", "sourcePath", path, "destPath", *written);
  return written;
}

}  // namespace quenlark::ui::widgets
