/*
 * Shows one directory as a list and lets the user move between folders and create, upload, rename
 * and delete entries. currentPath and selectedItem are the shared state: choosing a row records
 * the entry's name, the toolbar handlers read it, and join turns it into a path. Handlers that
 * change the folder or its entries finish in refreshAllViews, often by way of clearSelection, and
 * that queues a rebuild of the list. Delete and Rename do their work in dialog callbacks, so they
 * keep a copy of the name they were opened for.
 */
#include "examples/sounds_file_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "examples/file_manager_common.h"
#include "examples/list_selection.h"
#include "examples/right_clickable_label.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

namespace tk = ui::toolkit;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Text made only of spaces counts as blank. The trimming serves this test alone; the dialogs go on
// to use the name as typed.
bool IsBlank(const QString& s) { return s.trimmed().isEmpty(); }

}  // namespace

// The click handlers capture this without a context object. That holds because the window belongs
// to this object, which cannot be copied and so keeps its address.
SoundsFileManager::SoundsFileManager(bool enhanced) : enhanced(enhanced), window(std::make_unique<QWidget>()) {
  window->setWindowTitle(enhanced ? QStringLiteral("Enhanced Sounds File Manager")
                                  : QStringLiteral("Sounds File Manager"));
  homeButton = NewIconButton("home");
  backButton = NewIconButton("arrowBack");
  createFolderButton = NewIconButton("folderNew");
  uploadFileButton = NewIconButton("upload");
  // Stays null in the enhanced build, so every later use has to allow for that, as the connect
  // below does.
  if (!enhanced) openButton = NewIconButton("folderOpen");
  deleteButton = NewIconButton("delete");
  renameButton = NewIconButton("documentCreate");
  pathLabel = new QLabel(Q(soundsDir));

  auto* toolbar = new QWidget;
  LayOutFileToolbar(toolbar, homeButton, backButton, createFolderButton, uploadFileButton, openButton, deleteButton,
                    renameButton, pathLabel);

  list = new QListWidget;
  auto* layout = new QVBoxLayout(window.get());
  layout->addWidget(toolbar);
  layout->addWidget(list, 1);

  QObject::connect(homeButton, &QPushButton::clicked, [this] { Home(); });
  QObject::connect(backButton, &QPushButton::clicked, [this] { Back(); });
  QObject::connect(createFolderButton, &QPushButton::clicked, [this] { CreateFolder(); });
  QObject::connect(uploadFileButton, &QPushButton::clicked, [this] { UploadFile(); });
  if (openButton) QObject::connect(openButton, &QPushButton::clicked, [this] { Open(); });
  QObject::connect(deleteButton, &QPushButton::clicked, [this] { Delete(); });
  QObject::connect(renameButton, &QPushButton::clicked, [this] { Rename(); });
  // Clearing and refilling the list can change its current row. filling_ keeps such signals from
  // being taken for a choice by the user, which in the enhanced build would enter a folder.
  OnRowSelected(list, [this](int row) {
    if (!filling_) SelectRow(row);
  });
  // Called directly rather than through refreshAllViews, so the rows exist when the constructor
  // returns and do not wait for the event loop.
  fillList();
  window->resize(800, 600);
}

SoundsFileManager::~SoundsFileManager() = default;

std::string SoundsFileManager::join(const std::string& name) const { return config::JoinPath({currentPath, name}); }

void SoundsFileManager::updateToolbarButtons() {
  // The enhanced build never applies the rule: Delete and Rename stay enabled.
  if (enhanced) return;
  SetFileButtonStates(openButton, deleteButton, renameButton, !selectedItem.empty(), selectedItemIsDir);
}

void SoundsFileManager::refreshAllViews() {
  // The label changes at once but the list only when the event loop runs the queued call, so for a
  // moment the rows can still be those of the former folder. With list as the context object, the
  // call is dropped if the list is destroyed first.
  pathLabel->setText(Q(currentPath));
  pathLabel->update();
  // The list may be asking from inside its own selection signal: rebuild it once that is over.
  QMetaObject::invokeMethod(list, [this] { fillList(); }, Qt::QueuedConnection);
}

void SoundsFileManager::fillList() {
  filling_ = true;
  list->clear();
  // Row i shows entry i of this result. SelectRow and updateRow depend on the same order when they
  // read the directory again.
  const auto items = getDirectoryContents(currentPath);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Constructing the item with the list as its parent also appends it, so no separate add call
    // is needed.
    auto* item = new QListWidgetItem(list);
    if (enhanced) {
      auto* rowWidget = new QWidget;
      auto* box = new QHBoxLayout(rowWidget);
      box->setContentsMargins(4, 2, 4, 2);
      auto* icon = new QLabel;
      icon->setObjectName(QStringLiteral("icon"));
      box->addWidget(icon);
      auto* padded = new QWidget;
      auto* pad = new QHBoxLayout(padded);
      pad->setContentsMargins(4, 4, 4, 4);
      pad->addWidget(NewRightClickableLabel("", nullptr, nullptr));
      box->addWidget(padded, 1);
      // An item widget does not set the height of its row, so its size hint is copied to the item.
      // The list takes ownership of the widget in the next call.
      item->setSizeHint(rowWidget->sizeHint());
      list->setItemWidget(item, rowWidget);
    }
    updateRow(static_cast<int>(i));
  }
  filling_ = false;
}

void SoundsFileManager::updateRow(int row) {
  const auto items = getDirectoryContents(currentPath);
  // The directory has been read anew and may have changed since the rows were made, so the row
  // must fit both the entries and the list. One that does not is left as it stands.
  if (row < 0 || row >= static_cast<int>(items.size()) || row >= list->count()) return;
  const DirectoryItem entry = items[static_cast<std::size_t>(row)];
  const QIcon icon = tk::ThemeIcon(entry.IsDir ? "folder" : "file");
  // The slash is for display only: a folder stored as "drums" reads "drums/", while selectedItem
  // gets the bare name that join needs.
  const QString text = Q(entry.IsDir ? entry.Name + "/" : entry.Name);
  QListWidgetItem* item = list->item(row);
  if (!enhanced) {
    item->setIcon(icon);
    item->setText(text);
    return;
  }
  // The enhanced build leaves the item itself empty and writes into the widget that fillList
  // attached to it, so this must run after setItemWidget.
  QWidget* rowWidget = list->itemWidget(item);
  if (auto* iconLabel = rowWidget->findChild<QLabel*>(QStringLiteral("icon"))) {
    iconLabel->setPixmap(icon.pixmap(16, 16));
  }
  auto* label = rowWidget->findChild<RightClickableLabel*>();
  if (!label) return;
  label->Text = text.toStdString();
  // The entry is captured by value, so the handler keeps the name and kind the row was filled
  // with, whatever happens to the directory later.
  label->OnLeftClick = [this, row, entry](QPointF) {
    // Selecting, not only making it current: the row Qt made current on focus is not selected.
    if (QListWidgetItem* item = list->item(row); item && !item->isSelected()) list->setCurrentRow(row);
    selectedItem = entry.Name;
    selectedItemIsDir = entry.IsDir;
    updateToolbarButtons();
  };
  // Records the entry without changing the list's current row, since that would pass through
  // SelectRow and enter a folder instead of just offering its menu.
  label->OnRightClick = [this, entry](QPointF pos) {
    selectedItem = entry.Name;
    selectedItemIsDir = entry.IsDir;
    updateToolbarButtons();
    showContextMenuAtPosition(window.get(), entry.Name, pos);
  };
  label->Refresh();
}

// Finds the entry by reading the directory again. A negative row, which Qt uses for "no current
// row", stops at the bounds check and leaves the earlier selection in place.
void SoundsFileManager::SelectRow(int row) {
  const auto items = getDirectoryContents(currentPath);
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  const DirectoryItem& entry = items[static_cast<std::size_t>(row)];
  selectedItem = entry.Name;
  selectedItemIsDir = entry.IsDir;
  updateToolbarButtons();
  // navigateTo clears the selection just recorded, so in the enhanced build it outlasts this call
  // only for files. In the basic build a folder stays selected until Open.
  if (enhanced && entry.IsDir) navigateTo(join(entry.Name));
}

// After a move, delete or rename nothing stays selected.
void SoundsFileManager::clearSelection() {
  // Both fields are reset together, as selectedItemIsDir means something only while selectedItem
  // is not empty.
  selectedItem.clear();
  selectedItemIsDir = false;
  updateToolbarButtons();
  refreshAllViews();
}

// The path has to be set before clearSelection, because the refresh it triggers reads currentPath
// for the label and the list.
void SoundsFileManager::navigateTo(const std::string& path) {
  currentPath = path;
  clearSelection();
}

void SoundsFileManager::Home() { navigateTo(soundsDir); }

void SoundsFileManager::Back() {
  if (currentPath == soundsDir) return;
  const std::string parent = config::DirPath(currentPath);
  const std::string absParent = config::AbsPath(parent);
  const std::string absRoot = config::AbsPath(soundsDir);
  // rfind at position 0 is a prefix test. With the root at /app/sounds, a parent of /app does not
  // begin with it and the move is refused. This also covers a root reached under a spelling that
  // differs from soundsDir and so passes the first check.
  if (absParent.rfind(absRoot, 0) != 0) return;
  navigateTo(parent);
}

void SoundsFileManager::Open() {
  // Checks the selection itself instead of relying on the button being disabled, so a direct call
  // without a folder ends in a message.
  if (selectedItem.empty() || !selectedItemIsDir) {
    tk::ShowInformation(QStringLiteral("No Folder Selected"), QStringLiteral("Please select a folder to open."),
                        window.get());
    return;
  }
  navigateTo(join(selectedItem));
}

void SoundsFileManager::CreateFolder() {
  auto* entry = new QLineEdit;
  entry->setPlaceholderText(QStringLiteral("Folder name"));
  ShowFormDialog(QStringLiteral("Create New Folder"), QStringLiteral("Create"), QStringLiteral("Cancel"),
                 QStringLiteral("Folder Name"), entry,
                 [this, entry](bool ok) {
                   if (!ok || IsBlank(entry->text())) return;
                   const std::string name = entry->text().toStdString();
                   std::error_code ec;
                   const std::string path = join(name);
                   // A name such as "a/b" creates both levels. A folder that already exists sets
                   // no error and takes the success path.
                   std::filesystem::create_directories(path, ec);
                   if (!ec) {
                     // The umask can narrow the mode given at creation, so 0755 is set afterwards,
                     // on the last level only. A failure here is discarded because the folder
                     // itself exists by then.
                     std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
                     ec.clear();
                   }
                   if (ec && !std::filesystem::is_directory(path)) {
                     tk::ShowError(Error::Wrap("failed to create folder", OsError("mkdir", path, ec.value())),
                                   window.get());
                     return;
                   }
                   tk::ShowInformation(QStringLiteral("Success"),
                                       Q(fmt::format("Folder '{}' created successfully!", name)), window.get());
                   refreshAllViews();
                 },
                 window.get());
}

void SoundsFileManager::UploadFile() {
  ShowFileOpenDialog(window.get(), [this](const std::string& picked) { UploadPicked(picked); });
}

void SoundsFileManager::UploadPicked(const std::string& pickedPath) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  const int fd = ::open(pickedPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    tk::ShowError(OsError("open", pickedPath, errno), window.get());
    return;
  }
  config::File reader(fd, pickedPath);
  // Only the last part of the picked path is kept: /tmp/in/kick.wav is copied to kick.wav in the
  // current folder.
  const std::string fileName = std::filesystem::path(pickedPath).filename().string();
  const Status copied = copyFileFromURI(reader, join(fileName));
  (void)reader.Close();  // read-only: nothing to lose, and the copy's own result says it all
  if (!copied) {
    tk::ShowError(Error::Wrap("failed to copy file", copied.error()), window.get());
    return;
  }
  tk::ShowInformation(QStringLiteral("Success"), Q(fmt::format("File '{}' uploaded successfully!", fileName)),
                      window.get());
  refreshAllViews();
}

void SoundsFileManager::Delete() {
  if (selectedItem.empty()) {
    tk::ShowInformation(QStringLiteral("No Selection"), QStringLiteral("Please select a file or folder to delete."),
                        window.get());
    return;
  }
  const std::string itemType = selectedItemIsDir ? "folder" : "file";
  // Name and kind are copied before the question is asked, so the answer applies to the entry
  // named in the dialog even if the selection changes meanwhile.
  const std::string name = selectedItem;
  const bool isDir = selectedItemIsDir;
  ShowDeleteConfirm(Q("Delete " + UpperCase(itemType)),
                  Q(fmt::format("Are you sure you want to delete {} '{}'?", itemType, name)),
                  [this, itemType, name, isDir](bool yes) {
                    if (!yes) return;
                    const std::string path = join(name);
                    Status removed;
                    if (isDir) {
                      std::error_code ec;
                      // Removes the folder with everything in it. One that is already gone sets no
                      // error and counts as deleted.
                      std::filesystem::remove_all(path, ec);
                      if (ec) removed = Fail(OsError("unlinkat", path, ec.value()));
                    } else if (::unlink(path.c_str()) != 0) {
                      // An empty folder is removed too, like the operating system's remove.
                      const int err = errno;
                      // rmdir may overwrite errno, so unlink's value was saved first and is the
                      // one reported. Linux answers EISDIR when unlink meets a directory, which
                      // can happen if a folder has replaced the file since it was selected.
                      if (!(err == EISDIR && ::rmdir(path.c_str()) == 0)) removed = Fail(OsError("remove", path, err));
                    }
                    if (!removed) {
                      // The selection is left alone on failure, so the user can try again without
                      // choosing the entry anew.
                      tk::ShowError(Error::Wrap(fmt::format("failed to delete {}", itemType), removed.error()),
                                    window.get());
                      return;
                    }
                    clearSelection();
                  },
                  window.get());
}

void SoundsFileManager::Rename() {
  if (selectedItem.empty()) {
    tk::ShowInformation(QStringLiteral("No Selection"), QStringLiteral("Please select a file or folder to rename."),
                        window.get());
    return;
  }
  const std::string oldName = selectedItem;
  auto* entry = new QLineEdit(Q(oldName));
  ShowFormDialog(QStringLiteral("Rename"), QStringLiteral("Rename"), QStringLiteral("Cancel"),
                 QStringLiteral("New Name"), entry,
                 [this, entry, oldName](bool ok) {
                   if (!ok || IsBlank(entry->text())) return;
                   const std::string newName = entry->text().toStdString();
                   // An unchanged name ends quietly, with no rename, no refresh and the selection
                   // kept.
                   if (newName == oldName) return;
                   const std::string from = join(oldName);
                   const std::string to = join(newName);
                   if (std::rename(from.c_str(), to.c_str()) != 0) {
                     tk::ShowError(Error::Wrap("failed to rename", OsError("rename", from + " " + to, errno)),
                                   window.get());
                     return;
                   }
                   clearSelection();
                 },
                 window.get());
}

}  // namespace quenlark::examples
