/*
 * Declares a file browser that cannot be copied and works over a shared file system, a fixed root
 * path and a current path that can change. Initialize runs the three setup steps in their listed
 * order: toolbar, list, then refresh. The navigation, dialog and selection methods share the
 * current path and the one selected item, so a change to either concerns them all.
 */
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "config/file_system.h"
#include "examples/file_manager_toolbar.h"
#include "ui/toolkit/application.h"

// A forward declaration is enough because the class holds the list only as a pointer.
class QListWidget;

namespace quenlark::examples {

// The file manager as a class, doing all its file work through the configuration layer's
// file operations (which log each step).
class FileManagerUIWithFileSystem {
 public:
  FileManagerUIWithFileSystem(std::shared_ptr<ui::toolkit::Application> app, QWidget* window,
                              std::shared_ptr<config::FileSystemInterface> fileSystem, std::string rootPath);
  ~FileManagerUIWithFileSystem();
  // Copying is ruled out because two objects would otherwise point at the same list and content
  // widgets.
  FileManagerUIWithFileSystem(const FileManagerUIWithFileSystem&) = delete;
  FileManagerUIWithFileSystem& operator=(const FileManagerUIWithFileSystem&) = delete;

  // createToolbar, createFileList, refreshAllViews.
  void Initialize();
  // Toolbar on top, the list filling the rest; the window's layout takes it over.
  QWidget* GetMainContent();

  void createToolbar();
  void createFileList();
  void navigateToPath(const std::string& path);
  void navigateToHome();
  void navigateBack();
  void openSelectedFolder();
  void showCreateFolderDialog();
  void showUploadFileDialog();
  void uploadPicked(const std::string& pickedPath);
  void showDeleteConfirmationDialog();
  void showRenameDialog();
  void selectRow(int row);
  void refreshAllViews();
  void updateToolbarButtons();

  std::shared_ptr<ui::toolkit::Application> app;
  QWidget* window;
  // Held by shared ownership, so the file operations stay alive at least as long as this object.
  std::shared_ptr<config::FileSystemInterface> fileSystem;
  // Const, so the root stays as constructed while currentPath moves.
  const std::string rootPath;
  std::string currentPath;
  std::string selectedItem;
  bool selectedIsDir = false;
  QListWidget* fileList = nullptr;
  std::unique_ptr<FileManagerToolbar> toolbar;

 private:
  std::vector<config::DirectoryItem> listing() const;
  void clearSelection();
  std::string join(const std::string& name) const;
  void fillList();
  std::shared_ptr<FileManagerToolbarCallbacks> callbacks_;
  QWidget* content_ = nullptr;
  bool filling_ = false;
};

std::unique_ptr<FileManagerUIWithFileSystem> NewFileManagerUIWithFileSystem(
    std::shared_ptr<ui::toolkit::Application> app, QWidget* window,
    std::shared_ptr<config::FileSystemInterface> fileSystem, std::string rootPath);

}  // namespace quenlark::examples
