/*
 * Lets the user pick a file and copies it into an uploads folder under the home directory. A pick
 * flows from SelectFile through FilePicked into selectedFilePath, which Submit reads and Cancel
 * empties. Submit first makes the folder and then copies, stopping with an error dialog at the
 * first step that fails. The path helpers and the copy work directly on POSIX calls and report
 * failures as Status values that carry the operation and path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "core/try.h"
#include "examples/app.h"
#include "examples/demos.h"
#include "examples/file_demos.h"
#include "ui/toolkit/dialogs.h"

namespace quenlark::examples {

namespace {

// A single write may accept fewer bytes than asked, so the loop moves on by what was taken: with
// 100 bytes and a first write of 60, the second starts at offset 60 with 40 left. A call
// interrupted by a signal is repeated with nothing lost.
Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", path, errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

// Trailing slashes are dropped first, so "a/b/" gives "b"; an empty path gives ".".
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// With HOME set to "/home/u", "x/y" becomes "/home/u/x/y". When HOME is unset or empty, parts
// comes back unchanged and is then relative to the working directory.
std::string HomeJoin(const std::string& parts) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return parts;
  std::string h = home;
  if (h.back() != '/') h += '/';
  return h + parts;
}

// Creates missing parents before the folder itself by recursion: for "/a/b/c" with only "/a"
// present, it makes "/a/b" and then "/a/b/c". An existing directory ends the recursion, while an
// existing entry of another kind gives ENOTDIR.
Status MakeDirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError("mkdir", path, ENOTDIR));
  }
  // Without the trim, the parent of "a/b/" would come out as "a/b", the same folder again.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    QUENLARK_TRY(MakeDirs(trimmed.substr(0, slash)));
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(OsError("mkdir", path, errno));
  return {};
}

Status copyFile(const std::string& src, const std::string& dst) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(OsError("open", src, errno));
  // Opening the destination would empty the source when both are one file: leave it intact.
  struct stat srcSt {}, dstSt {};
  if (::fstat(in.get(), &srcSt) == 0 && ::stat(dst.c_str(), &dstSt) == 0 && srcSt.st_dev == dstSt.st_dev &&
      srcSt.st_ino == dstSt.st_ino) {
    return {};
  }
  // An existing destination is emptied here, so a file of the same name is replaced.
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(OsError("open", dst, errno));
  Status result;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(OsError("read", src, errno));
      break;
    }
    // A read of zero bytes is the end of the file; result still holds success.
    if (n == 0) break;
    if (result = WriteAll(out.get(), buf, static_cast<size_t>(n), dst); !result) break;
  }
  return result;
}

FileUploadForm::FileUploadForm() : window(std::make_unique<QWidget>()) {
  window->setWindowTitle(QStringLiteral("File Upload Form"));
  fileLabel = new QLabel(QStringLiteral("No file selected..."));
  selectButton = new QPushButton(QStringLiteral("Select File"));
  QObject::connect(selectButton, &QPushButton::clicked, [this] { SelectFile(); });

  auto* field = new QWidget;
  auto* fieldBox = new QHBoxLayout(field);
  fieldBox->setContentsMargins(0, 0, 0, 0);
  fieldBox->addWidget(fileLabel);
  fieldBox->addWidget(selectButton);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("File"), field);

  cancelButton = new QPushButton(QStringLiteral("Cancel"));
  submitButton = new QPushButton(QStringLiteral("Submit"));
  submitButton->setDefault(true);
  QObject::connect(cancelButton, &QPushButton::clicked, [this] { Cancel(); });
  QObject::connect(submitButton, &QPushButton::clicked, [this] { Submit(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(submitButton);

  auto* box = new QVBoxLayout(window.get());
  box->addLayout(form);
  box->addLayout(buttons);
  box->addStretch(1);
  window->resize(400, 200);
}

FileUploadForm::~FileUploadForm() = default;

void FileUploadForm::SelectFile() {
  // The dialog opens without blocking, so the choice arrives later through finished. It deletes
  // itself once closed, and the handler reads the selected files before that happens.
  auto* dialog = new QFileDialog(window.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setOption(QFileDialog::DontUseNativeDialog);  // the same dialog on every desktop
  QObject::connect(dialog, &QFileDialog::finished, window.get(), [this, dialog](int result) {
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
      FilePicked(dialog->selectedFiles().first().toStdString());
    }
  });
  dialog->open();
}

void FileUploadForm::FilePicked(const std::string& path) {
  // An empty path leaves the earlier choice in place.
  if (path.empty()) return;
  selectedFilePath = path;
  fileLabel->setText(QString::fromStdString(BaseName(path)));
}

void FileUploadForm::Submit() {
  if (selectedFilePath.empty()) {
    ui::toolkit::ShowInformation(QStringLiteral("Missing file"), QStringLiteral("Please select a file first"),
                                 window.get());
    return;
  }
  const std::string folder = HomeJoin("Documents/myapp/uploads");
  if (auto made = MakeDirs(folder); !made) {
    ui::toolkit::ShowError(Error::Wrap("failed to create folder", made.error()), window.get());
    return;
  }
  // Only the last path component is kept, so files from different folders with the same name share
  // one destination.
  const std::string dest = folder + "/" + BaseName(selectedFilePath);
  if (auto copied = copyFile(selectedFilePath, dest); !copied) {
    ui::toolkit::ShowError(Error::Wrap("failed to copy file", copied.error()), window.get());
    return;
  }
  ui::toolkit::ShowInformation(QStringLiteral("Success"),
                               QString::fromStdString(fmt::format("File copied to:\n{}", dest)), window.get());
  // Resets the form for the next file, but only after a successful copy; after an error the
  // selection stays for another try.
  Cancel();
}

void FileUploadForm::Cancel() {
  fileLabel->setText(QStringLiteral("No file selected..."));
  selectedFilePath.clear();
}

void FileExample() {
  // Declared before the form so that it is destroyed after it: Qt widgets must be gone before the
  // application object.
  auto app = ExampleApp();
  FileUploadForm form;
  RunUntilClosed(*app, form.Window());
}

}  // namespace quenlark::examples
