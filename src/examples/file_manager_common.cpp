/*
 * Holds the file operations, dialogs and toolbar helpers that the file managers share. The file
 * functions touch no widgets and report failure as a Status or an empty list. The dialog functions
 * return while their dialog is still open and deliver the answer later through a callback. The
 * toolbar functions arrange and enable buttons that the caller owns, and nothing here keeps state
 * between calls.
 */
#include "examples/file_manager_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "core/unique_fd.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

namespace fs = std::filesystem;

std::vector<DirectoryItem> getDirectoryContents(const std::string& path) {
  std::vector<DirectoryItem> items;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    std::error_code typeEc;
    // is_directory follows symbolic links, so the second test makes a link to a folder count as a
    // non-folder. The separate typeEc keeps an entry of unreadable type in the list, as a
    // non-folder, without disturbing the loop's own error code.
    items.push_back({it->path().filename().string(), it->is_directory(typeEc) && !it->is_symlink(typeEc)});
  }
  // A failed increment makes the iterator equal to end and leaves ec set; without this check a
  // partly read folder would pass for a complete one.
  if (ec) return {};
  // Names compare byte by byte, so "Zebra.mp3" comes before "alpha.mp3".
  std::sort(items.begin(), items.end(), [](const DirectoryItem& a, const DirectoryItem& b) { return a.Name < b.Name; });
  return items;
}

namespace {

// Makes the parents first by recursion: for "a/b/c" with only "a" present it climbs to "a", finds
// a folder there, then creates "a/b" and "a/b/c" on the way back.
Status MkdirAll(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", dir, ENOTDIR));
  }
  // Comparing the parent with dir ends the recursion at a path that DirPath cannot shorten
  // further.
  if (auto parent = config::DirPath(dir); parent != dir) {
    if (auto s = MkdirAll(parent); !s) return s;
  }
  // EEXIST counts as success because another process may create the folder between the stat above
  // and this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(OsError("mkdir", dir, errno));
  return {};
}

}  // namespace

Status copyFileFromURI(config::File& reader, const std::string& destPath) {
  // O_CREAT creates the file but not its folders, so the chain has to exist before the open below.
  if (auto s = MkdirAll(config::DirPath(destPath)); !s) return s;
  struct stat src{};
  struct stat dst{};
  // Truncating the destination would wipe a source that is the same file.
  if (reader.Fd() >= 0 && ::fstat(reader.Fd(), &src) == 0 && ::stat(destPath.c_str(), &dst) == 0 &&
      src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
    return {};
  }
  UniqueFd out(::open(destPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return Fail(OsError("open", destPath, errno));
  char buf[64 * 1024];
  // Keeps the first failure while the loop is left by break, so the destination is closed on every
  // way out of the loop.
  Status result;
  for (;;) {
    auto n = reader.Read(buf, sizeof buf);
    if (!n) {
      result = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    std::size_t off = 0;
    // write may take fewer bytes than offered. If 40000 of 65536 are taken, off becomes 40000 and
    // the next turn sends the remaining 25536.
    while (off < *n) {
      const ssize_t w = ::write(out.get(), buf + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        result = Fail(OsError("write", destPath, errno));
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    // The break after a write error leaves only the inner loop; this one stops the reading as
    // well.
    if (!result) break;
  }
  // A delayed write error may show up only at close, so the result is checked here. An earlier
  // failure takes precedence over it.
  if (int err = out.Close(); err != 0 && result) result = Fail(OsError("close", destPath, err));
  return result;
}

QDialog* ShowFormDialog(const QString& title, const QString& confirm, const QString& dismiss,
                        const QString& fieldLabel, QLineEdit* entry, std::function<void(bool)> callback,
                        QWidget* parent) {
  // The dialog takes over entry through the layout and deletes it along with itself. That deletion
  // waits for the event loop, so callback may still read entry, but nothing may use it later.
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  form->addRow(fieldLabel, entry);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
  buttons->addButton(dismiss, QDialogButtonBox::RejectRole);
  // Enter in the text field presses the default button and so confirms the form.
  ok->setDefault(true);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // finished fires once, for the buttons and for a close from the title bar alike.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [callback = std::move(callback)](int result) {
                     if (callback) callback(result == QDialog::Accepted);
                   });
  dialog->open();
  entry->setFocus();
  return dialog;
}

QPushButton* NewIconButton(const char* iconName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setIcon(ui::toolkit::ThemeIcon(iconName));
  // The icon name doubles as the object name, by which a button without a caption can be looked
  // up.
  button->setObjectName(QString::fromLatin1(iconName));
  button->setToolTip(QString());
  return button;
}

void LayOutFileToolbar(QWidget* toolbar, QPushButton* home, QPushButton* back, QPushButton* createFolder,
                       QPushButton* upload, QPushButton* open, QPushButton* del, QPushButton* rename,
                       QLabel* path) {
  // A widget accepts only one layout, so this may run once per toolbar.
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(0, 0, 0, 0);
  auto* left = new QHBoxLayout;
  left->addWidget(home);
  left->addWidget(back);
  auto* right = new QHBoxLayout;
  right->addWidget(createFolder);
  right->addWidget(upload);
  auto* separator = new QFrame(toolbar);
  separator->setFrameShape(QFrame::VLine);
  right->addWidget(separator);
  if (open) right->addWidget(open);
  right->addWidget(del);
  right->addWidget(rename);
  row->addLayout(left);
  row->addWidget(path, 1);
  row->addLayout(right);
}

// Unlike in LayOutFileToolbar, open must not be null here.
void SetFileButtonStates(QPushButton* open, QPushButton* del, QPushButton* rename, bool hasSelection,
                         bool selectedIsDir) {
  open->setEnabled(false);
  del->setEnabled(false);
  rename->setEnabled(false);
  if (hasSelection) {
    del->setEnabled(true);
    rename->setEnabled(true);
    if (selectedIsDir) open->setEnabled(true);
  }
}

QDialog* ShowFileOpenDialog(QWidget* parent, std::function<void(const std::string&)> onPicked) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // fileSelected is emitted on acceptance only, so a cancelled dialog needs no handling of its
  // own.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [onPicked = std::move(onPicked)](const QString& file) {
                     if (!file.isEmpty() && onPicked) onPicked(file.toStdString());
                   });
  dialog->open();
  return dialog;
}

std::string UpperCase(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

QMessageBox* ShowDeleteConfirm(const QString& title, const QString& message, std::function<void(bool)> callback,
                               QWidget* parent) {
  QMessageBox* box = ui::toolkit::ShowConfirm(title, message, std::move(callback), parent);
  for (QAbstractButton* b : box->buttons()) {
    // The button is found by its role, so its caption does not matter here.
    if (box->buttonRole(b) != QMessageBox::RejectRole) continue;
    if (auto* no = qobject_cast<QPushButton*>(b)) box->setDefaultButton(no);
  }
  return box;
}

}  // namespace quenlark::examples
