/*
 * Builds a window of buttons that open file, folder and save dialogs and act on what was picked. A
 * click calls a member of FileDialogWindow; those that need a dialog go through OpenDialog, which
 * returns at once and later passes the path to FilePicked, DirectoryPicked or SavePicked. The
 * first two store it in selectedFile, which ReadFileContent and CopyFile work on afterwards, so
 * those two only ask for a selection while it is empty. SavePicked writes its file directly and
 * leaves selectedFile alone. Failures end in an error dialog over the window and are not returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "examples/app.h"
#include "examples/demos.h"
#include "examples/file_demos.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Setting the layout also makes the box the parent of the widgets in it, which gives the
// parentless labels and buttons an owner.
QGroupBox* Card(const QString& title, QLayout* content) {
  auto* card = new QGroupBox(title);
  card->setLayout(content);
  return card;
}

// A window-modal file dialog over parent; onPicked gets the chosen path, nothing on cancel.
void OpenDialog(QWidget* parent, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept, const QString& filter,
                std::function<void(const std::string&)> onPicked) {
  // The dialog must live on the heap and delete itself on close, because open() below returns
  // before the user has answered.
  auto* dialog = ui::toolkit::NewFileDialog(QString(), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(mode);
  dialog->setAcceptMode(accept);
  if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly);
  // Callers that accept any file name pass {}, which leaves the name filters as NewFileDialog set
  // them.
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  // With parent as the context object the handler is disconnected if the window is destroyed
  // first. The emptiness test protects first(), which needs at least one element.
  QObject::connect(dialog, &QFileDialog::finished, parent, [dialog, onPicked = std::move(onPicked)](int result) {
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
      onPicked(dialog->selectedFiles().first().toStdString());
    }
  });
  dialog->open();
}

}  // namespace

// Only forwards to copyFile, so a change to the copying rules there applies to this window too.
Status copyFileDialog(const std::string& src, const std::string& dst) { return copyFile(src, dst); }

// Puts the selection and information cards side by side in one grid row and the actions card
// below. The labels start without a parent and pass to the window with their layouts, so the raw
// label pointers are valid for as long as window is.
FileDialogWindow::FileDialogWindow() : window(std::make_unique<QWidget>()) {
  window->setWindowTitle(QStringLiteral("File Dialog Examples"));

  fileInfoLabel = new QLabel(QStringLiteral("No file selected"));
  fileSizeLabel = new QLabel(QStringLiteral("File size: -"));
  fileTypeLabel = new QLabel(QStringLiteral("File type: -"));
  multipleFilesLabel = new QLabel(QStringLiteral("No files selected"));

  // A pointer to member lets one lambda make every button here. The click handler holds a bare
  // this, so the object must not move or go away while its window can still be clicked.
  auto button = [this](const char* caption, const char* icon, void (FileDialogWindow::*action)()) {
    auto* b = new QPushButton(ui::toolkit::ThemeIcon(icon), QString::fromUtf8(caption));
    QObject::connect(b, &QPushButton::clicked, window.get(), [this, action] { (this->*action)(); });
    return b;
  };

  auto* selection = new QVBoxLayout;
  selection->addWidget(button("Select Single File", "file", &FileDialogWindow::SelectSingleFile));
  selection->addWidget(button("Select Multiple Files", "folderOpen", &FileDialogWindow::SelectMultipleFiles));
  selection->addWidget(button("Select Audio Files", "mediaPlay", &FileDialogWindow::SelectAudioFiles));
  selection->addWidget(button("Select Directory", "folder", &FileDialogWindow::SelectDirectory));
  selection->addWidget(button("Save File", "documentSave", &FileDialogWindow::SaveFile));

  auto* info = new QVBoxLayout;
  for (QLabel* l : {fileInfoLabel, fileSizeLabel, fileTypeLabel, multipleFilesLabel}) info->addWidget(l);
  // The stretch takes the spare height, which keeps the labels together at the top of the card.
  info->addStretch(1);

  auto* actions = new QVBoxLayout;
  actions->addWidget(button("Read File Content", "document", &FileDialogWindow::ReadFileContent));
  actions->addWidget(button("Copy File", "contentCopy", &FileDialogWindow::CopyFile));

  auto* grid = new QGridLayout;
  grid->addWidget(Card(QStringLiteral("File Selection"), selection), 0, 0);
  grid->addWidget(Card(QStringLiteral("File Information"), info), 0, 1);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);

  auto* box = new QVBoxLayout(window.get());
  box->addWidget(new QLabel(QStringLiteral("File Dialog Examples")));
  box->addWidget(separator);
  box->addLayout(grid);
  box->addWidget(Card(QStringLiteral("File Actions"), actions));
  box->addStretch(1);
  window->resize(800, 600);
}

FileDialogWindow::~FileDialogWindow() = default;

void FileDialogWindow::SelectSingleFile() {
  OpenDialog(window.get(), QFileDialog::ExistingFile, QFileDialog::AcceptOpen, {},
             [this](const std::string& p) { FilePicked(p); });
}

void FileDialogWindow::SelectMultipleFiles() {
  ui::toolkit::ShowInformation(
      QStringLiteral("Multiple Files"),
      QStringLiteral("The Qt file dialogs of this program cannot choose several files in one dialog.\n"
                     "Use the single file selector multiple times or implement custom logic."),
      window.get());
}

// The filter works on file names alone, and the pick ends in the same handler as one from
// SelectSingleFile.
void FileDialogWindow::SelectAudioFiles() {
  OpenDialog(window.get(), QFileDialog::ExistingFile, QFileDialog::AcceptOpen,
             QStringLiteral("Audio files (*.mp3 *.wav *.ogg *.flac *.m4a)"),
             [this](const std::string& p) { FilePicked(p); });
}

void FileDialogWindow::SelectDirectory() {
  OpenDialog(window.get(), QFileDialog::Directory, QFileDialog::AcceptOpen, {},
             [this](const std::string& p) { DirectoryPicked(p); });
}

void FileDialogWindow::SaveFile() {
  OpenDialog(window.get(), QFileDialog::AnyFile, QFileDialog::AcceptSave, {},
             [this](const std::string& p) { SavePicked(p); });
}

// The path is stored before the labels change, so reading and copying use the new pick whatever
// updateFileInfo manages to find out about it.
void FileDialogWindow::FilePicked(const std::string& path) {
  if (path.empty()) return;
  selectedFile = path;
  updateFileInfo(path);
}

// A folder goes into the same selectedFile as a file and replaces an earlier pick. Its labels get
// fixed texts here, without a call to updateFileInfo.
void FileDialogWindow::DirectoryPicked(const std::string& path) {
  if (path.empty()) return;
  selectedFile = path;
  fileInfoLabel->setText(Q(fmt::format("Selected directory: {}", BaseName(path))));
  fileSizeLabel->setText(QStringLiteral("File size: Directory"));
  fileTypeLabel->setText(QStringLiteral("File type: Directory"));
}

void FileDialogWindow::SavePicked(const std::string& path) {
  if (path.empty()) return;
  // Mode "w" creates the file or empties an existing one at once, before the new text is written.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    ui::toolkit::ShowError(OsError("open", path, errno), window.get());
    return;
  }
  const std::string text = fmt::format("File saved at: {}\nTimestamp: {}", path, "2024-01-01 12:00:00");
  (void)std::fwrite(text.data(), 1, text.size(), f);
  (void)std::fclose(f);
  ui::toolkit::ShowInformation(QStringLiteral("Success"), Q(fmt::format("File saved to:\n{}", path)), window.get());
}

void FileDialogWindow::updateFileInfo(const std::string& path) {
  if (path.empty()) {
    fileInfoLabel->setText(QStringLiteral("No file selected"));
    fileSizeLabel->setText(QStringLiteral("File size: -"));
    fileTypeLabel->setText(QStringLiteral("File type: -"));
    return;
  }
  const std::string name = BaseName(path);
  fileInfoLabel->setText(Q(fmt::format("Selected: {}", name)));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // st_size counts bytes, and dividing by 1024.0 keeps the fraction: 1536 bytes become 1.5 and are
  // shown as "1.50 KB".
  fileSizeLabel->setText(Q(fmt::format("File size: {:.2f} KB", static_cast<double>(st.st_size) / 1024.0)));
  // The last dot of the name decides: "loop.tar.gz" gives "gz", and a name without a dot gives an
  // empty type. Searching name and not path keeps a dot in a folder's name out of it.
  const size_t dot = name.rfind('.');
  fileTypeLabel->setText(Q(fmt::format("File type: {}", dot == std::string::npos ? "" : name.substr(dot + 1))));
}

void FileDialogWindow::ReadFileContent() {
  if (selectedFile.empty()) {
    ui::toolkit::ShowInformation(QStringLiteral("No File"), QStringLiteral("Please select a file first"),
                                 window.get());
    return;
  }
  UniqueFd fd(::open(selectedFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    ui::toolkit::ShowError(OsError("open", selectedFile, errno), window.get());
    return;
  }
  // Limits the preview to one read of at most 500 bytes. No terminator is stored, so the length
  // has to go along to fromUtf8.
  char buf[500];
  ssize_t n;
  // A signal can interrupt read before any data arrives; that is no failure, so the call is
  // repeated.
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  // Closing the descriptor may overwrite errno, so the value left by read is saved first.
  const int err = errno;
  fd.reset();
  // A folder chosen through DirectoryPicked fails here: it can be opened for reading, but read
  // refuses it with EISDIR.
  if (n < 0) {
    ui::toolkit::ShowError(OsError("read", selectedFile, err), window.get());
    return;
  }
  QString content = QString::fromUtf8(buf, n);
  // A filled buffer is marked with dots as cut off; a shorter result, such as 120 bytes, is shown
  // without them.
  if (n == static_cast<ssize_t>(sizeof buf)) content += QStringLiteral("...");
  ui::toolkit::ShowInformation(QStringLiteral("File Content"), content, window.get());
}

void FileDialogWindow::CopyFile() {
  if (selectedFile.empty()) {
    ui::toolkit::ShowInformation(QStringLiteral("No File"), QStringLiteral("Please select a file first"),
                                 window.get());
    return;
  }
  const std::string folder = HomeJoin("Desktop/QuenlarkCopies");
  // The folder is made before the copy, and a failure here ends the action before copyFileDialog
  // is reached.
  if (auto made = MakeDirs(folder); !made) {
    ui::toolkit::ShowError(Error::Wrap("failed to create destination directory", made.error()), window.get());
    return;
  }
  // Only the last path element is kept, so "/a/x.mp3" and "/b/x.mp3" share the one destination
  // "x.mp3".
  const std::string dest = folder + "/" + BaseName(selectedFile);
  if (auto copied = copyFileDialog(selectedFile, dest); !copied) {
    ui::toolkit::ShowError(Error::Wrap("failed to copy file", copied.error()), window.get());
    return;
  }
  ui::toolkit::ShowInformation(QStringLiteral("Success"), Q(fmt::format("File copied to:\n{}", dest)), window.get());
}

void FileDialogExample() {
  // Qt needs its application object before the first widget. Locals are destroyed in reverse
  // order, so demo also goes before app is released.
  auto app = ExampleApp();
  FileDialogWindow demo;
  RunUntilClosed(*app, demo.Window());
}

}  // namespace quenlark::examples
