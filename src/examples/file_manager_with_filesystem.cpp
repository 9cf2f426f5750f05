/*
 * Browses folders from rootPath on and creates, uploads, deletes and renames entries through a
 * FileSystemInterface. The shared state is currentPath with the name and kind of the selected
 * entry; toolbar clicks and list selections change it and then update the buttons, path label and
 * list. The list is refilled by a queued call, so it catches up only when control is back in the
 * event loop. Initialize has to run before GetMainContent, which places the toolbar and list it
 * made. Dialogs answer later through callbacks that hold a bare this.
 */
#include "examples/file_manager_with_filesystem.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <filesystem>

#include <fmt/format.h>

#include "examples/app.h"
#include "examples/examples.h"
#include "examples/file_manager_common.h"
#include "examples/list_selection.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/theme.h"

namespace quenlark::examples {

namespace tk = ui::toolkit;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// currentPath is copied from the member this->rootPath, because the parameter of that name has
// already been moved from. This needs rootPath to be declared before currentPath in the class.
FileManagerUIWithFileSystem::FileManagerUIWithFileSystem(std::shared_ptr<tk::Application> app, QWidget* window,
                                                         std::shared_ptr<config::FileSystemInterface> fileSystem,
                                                         std::string rootPath)
    : app(std::move(app)), window(window), fileSystem(std::move(fileSystem)), rootPath(std::move(rootPath)),
      currentPath(this->rootPath) {}

FileManagerUIWithFileSystem::~FileManagerUIWithFileSystem() {
  // Once a window's layout has taken content_, the window deletes it. content_ is a plain pointer,
  // so this test must run while that window still exists.
  if (content_ && !content_->parent()) delete content_;
}

void FileManagerUIWithFileSystem::Initialize() {
  // Both widgets must exist before refreshAllViews, which writes to the toolbar and queues a call
  // on the list.
  createToolbar();
  createFileList();
  refreshAllViews();
}

void FileManagerUIWithFileSystem::createToolbar() {
  // The toolbar shares this struct and reads it at each click, so the manager must stay alive
  // while its buttons can be pressed.
  callbacks_ = std::make_shared<FileManagerToolbarCallbacks>();
  callbacks_->OnHome = [this] { navigateToHome(); };
  callbacks_->OnBack = [this] { navigateBack(); };
  callbacks_->OnCreateFolder = [this] { showCreateFolderDialog(); };
  callbacks_->OnUploadFile = [this] { showUploadFileDialog(); };
  callbacks_->OnOpen = [this] { openSelectedFolder(); };
  callbacks_->OnDelete = [this] { showDeleteConfirmationDialog(); };
  callbacks_->OnRename = [this] { showRenameDialog(); };
  toolbar = NewFileManagerToolbar(callbacks_);
  toolbar->Initialize();
}

void FileManagerUIWithFileSystem::createFileList() {
  fileList = new QListWidget;
  OnRowSelected(fileList, [this](int row) {
    // Clearing and filling the list can raise selection signals too; filling_ keeps those from
    // being taken for a choice by the user.
    if (!filling_) selectRow(row);
  });
}

QWidget* FileManagerUIWithFileSystem::GetMainContent() {
  // The content is built once, and later calls return the same widget.
  if (content_) return content_;
  content_ = new QWidget;
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(toolbar->GetContentWithPathLabel());
  layout->addWidget(fileList, 1);
  return content_;
}

// A folder that cannot be listed is treated as an empty one, so the callers need no error path.
std::vector<config::DirectoryItem> FileManagerUIWithFileSystem::listing() const {
  auto items = fileSystem->ListDirectory(currentPath);
  return items ? *items : std::vector<config::DirectoryItem>{};
}

// Uses currentPath as it is at the moment of the call. The form dialogs call this only when
// answered, and being window-modal they block navigation until then.
std::string FileManagerUIWithFileSystem::join(const std::string& name) const {
  return config::JoinPath({currentPath, name});
}

void FileManagerUIWithFileSystem::fillList() {
  filling_ = true;
  fileList->clear();
  for (const auto& entry : listing()) {
    // Passing fileList to the constructor appends the item and makes the list its owner. Rows are
    // added in listing() order, on which selectRow relies to turn a row number into an entry.
    auto* item = new QListWidgetItem(tk::ThemeIcon(entry.IsDir ? "folder" : "file"),
                                     Q(entry.IsDir ? entry.Name + "/" : entry.Name), fileList);
    (void)item;
  }
  filling_ = false;
}

void FileManagerUIWithFileSystem::selectRow(int row) {
  const auto items = listing();
  // With three entries only rows 0 to 2 pass; any other number leaves the earlier selection as it
  // was.
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  // The name comes from the listing and not from the row's text, where a folder "drums" reads
  // "drums/".
  selectedItem = items[static_cast<std::size_t>(row)].Name;
  selectedIsDir = items[static_cast<std::size_t>(row)].IsDir;
  updateToolbarButtons();
}

void FileManagerUIWithFileSystem::refreshAllViews() {
  toolbar->UpdatePathLabel(currentPath);
  // The list may be asking from inside its own selection signal: rebuild it once that is over.
  QMetaObject::invokeMethod(fileList, [this] { fillList(); }, Qt::QueuedConnection);
}

void FileManagerUIWithFileSystem::updateToolbarButtons() {
  toolbar->UpdateButtonStates(!selectedItem.empty(), selectedIsDir);
}

// After a move, delete or rename nothing stays selected.
void FileManagerUIWithFileSystem::clearSelection() {
  // The state is emptied first, since updateToolbarButtons derives the buttons from it: an empty
  // name turns Open, Delete and Rename off.
  selectedItem.clear();
  selectedIsDir = false;
  updateToolbarButtons();
  refreshAllViews();
}

void FileManagerUIWithFileSystem::navigateToPath(const std::string& path) {
  // The path must be set before clearSelection, which ends in refreshAllViews and so shows the new
  // folder.
  currentPath = path;
  clearSelection();
}

void FileManagerUIWithFileSystem::navigateToHome() { navigateToPath(rootPath); }

void FileManagerUIWithFileSystem::navigateBack() {
  // At the root there is nowhere to go back to. Elsewhere a false ok from GetParentPath also
  // leaves the view where it is.
  if (currentPath == rootPath) return;
  auto [parent, ok] = fileSystem->GetParentPath(currentPath, rootPath);
  if (ok) navigateToPath(parent);
}

void FileManagerUIWithFileSystem::openSelectedFolder() {
  if (selectedItem.empty() || !selectedIsDir) {
    tk::ShowInformation(QStringLiteral("No Folder Selected"), QStringLiteral("Please select a folder to open."),
                        window);
    return;
  }
  navigateToPath(join(selectedItem));
}

void FileManagerUIWithFileSystem::showCreateFolderDialog() {
  auto* entry = new QLineEdit;
  entry->setPlaceholderText(QStringLiteral("Folder name"));
  ShowFormDialog(QStringLiteral("Create New Folder"), QStringLiteral("Create"), QStringLiteral("Cancel"),
                 QStringLiteral("Folder Name"), entry,
                 [this, entry](bool ok) {
                   // Trimming serves only to reject a blank name; the name itself is used as
                   // typed.
                   if (!ok || entry->text().trimmed().isEmpty()) return;
                   const std::string name = entry->text().toStdString();
                   if (auto s = fileSystem->CreateDirectory(join(name)); !s) {
                     tk::ShowError(Error::Wrap("failed to create folder", s.error()), window);
                     return;
                   }
                   tk::ShowInformation(QStringLiteral("Success"),
                                       Q(fmt::format("Folder '{}' created successfully!", name)), window);
                   refreshAllViews();
                 },
                 window);
}

void FileManagerUIWithFileSystem::showUploadFileDialog() {
  ShowFileOpenDialog(window, [this](const std::string& picked) { uploadPicked(picked); });
}

void FileManagerUIWithFileSystem::uploadPicked(const std::string& pickedPath) {
  // Only the last path element is kept, so "/tmp/kick.wav" is copied to "kick.wav" in the current
  // folder.
  const std::string fileName = std::filesystem::path(pickedPath).filename().string();
  if (auto s = fileSystem->CopyFileFromURI(pickedPath, join(fileName)); !s) {
    tk::ShowError(Error::Wrap("failed to copy file", s.error()), window);
    return;
  }
  tk::ShowInformation(QStringLiteral("Success"), Q(fmt::format("File '{}' uploaded successfully!", fileName)),
                      window);
  refreshAllViews();
}

void FileManagerUIWithFileSystem::showDeleteConfirmationDialog() {
  if (selectedItem.empty()) return;  // the button is disabled without a selection
  const std::string itemType = selectedIsDir ? "folder" : "file";
  // The dialog is answered after this method has returned, so the callback works on copies of the
  // name and kind that the question showed, not on the live selection.
  const std::string name = selectedItem;
  const bool isDir = selectedIsDir;
  ShowDeleteConfirm(Q("Delete " + UpperCase(itemType)),
                  Q(fmt::format("Are you sure you want to delete {} '{}'?", itemType, name)),
                  [this, itemType, name, isDir](bool yes) {
                    if (!yes) return;
                    if (auto s = fileSystem->DeleteItem(join(name), isDir); !s) {
                      tk::ShowError(Error::Wrap(fmt::format("failed to delete {}", itemType), s.error()), window);
                      return;
                    }
                    // The deleted entry must not stay selected, or the next action would be aimed
                    // at a name that is gone.
                    clearSelection();
                  },
                  window);
}

void FileManagerUIWithFileSystem::showRenameDialog() {
  if (selectedItem.empty()) return;  // the button is disabled without a selection
  const std::string oldName = selectedItem;
  // The field starts with the old name, so a small change needs no retyping. The dialog becomes
  // the owner of entry.
  auto* entry = new QLineEdit(Q(oldName));
  ShowFormDialog(QStringLiteral("Rename"), QStringLiteral("Rename"), QStringLiteral("Cancel"),
                 QStringLiteral("New Name"), entry,
                 [this, entry, oldName](bool ok) {
                   if (!ok || entry->text().trimmed().isEmpty()) return;
                   const std::string newName = entry->text().toStdString();
                   // Confirming the unchanged name ends here without a call to the file system,
                   // and the selection stays.
                   if (newName == oldName) return;
                   if (auto s = fileSystem->RenameItem(join(oldName), join(newName)); !s) {
                     tk::ShowError(Error::Wrap("failed to rename", s.error()), window);
                     return;
                   }
                   // The stored selection still holds the old name, which no longer exists after
                   // the rename, so it is dropped.
                   clearSelection();
                 },
                 window);
}

std::unique_ptr<FileManagerUIWithFileSystem> NewFileManagerUIWithFileSystem(
    std::shared_ptr<tk::Application> app, QWidget* window, std::shared_ptr<config::FileSystemInterface> fileSystem,
    std::string rootPath) {
  return std::make_unique<FileManagerUIWithFileSystem>(std::move(app), window, std::move(fileSystem),
                                                       std::move(rootPath));
}

void FileManagerWithFileSystemExample() {
  auto app = ExampleApp();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Sounds File Manager - With FileSystem Service"));
  std::shared_ptr<config::FileSystemInterface> fileSystem = config::NewFileSystem();
  auto manager = NewFileManagerUIWithFileSystem(app, window.get(), fileSystem, "./sounds");
  // GetMainContent dereferences the toolbar that Initialize creates, so this call has to come
  // first.
  manager->Initialize();
  auto* layout = new QVBoxLayout(window.get());
  // From here on the window owns the content, and the manager's destructor leaves it alone.
  layout->addWidget(manager->GetMainContent());
  window->resize(800, 600);
  RunUntilClosed(*app, window);
  // The list and toolbar live in the window; drop the manager before the window goes.
  manager.reset();
}

}  // namespace quenlark::examples
