#pragma once

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace quenlark::examples {

struct FileManagerToolbarCallbacks {
  std::function<void()> OnHome;
  std::function<void()> OnBack;
  std::function<void()> OnCreateFolder;
  std::function<void()> OnUploadFile;
  std::function<void()> OnOpen;
  std::function<void()> OnDelete;
  std::function<void()> OnRename;
};

// The file manager's toolbar: Home and Back on the left, the path label in the middle, New
// folder, Upload, Open, Delete and Rename on the right. The callbacks are read at each press.
class FileManagerToolbar {
 public:
  explicit FileManagerToolbar(std::shared_ptr<FileManagerToolbarCallbacks> callbacks);
  ~FileManagerToolbar();
  FileManagerToolbar(const FileManagerToolbar&) = delete;
  FileManagerToolbar& operator=(const FileManagerToolbar&) = delete;

  // Buttons, label and handlers; Open, Delete and Rename start disabled.
  void Initialize();
  // Open, Delete and Rename off; with a selection Delete and Rename on, Open too for a folder.
  void UpdateButtonStates(bool hasSelection, bool selectedIsDir);
  void UpdatePathLabel(const std::string& path);
  // The toolbar row; the caller's layout takes it over.
  QWidget* GetContentWithPathLabel();

  std::shared_ptr<FileManagerToolbarCallbacks> callbacks;
  QPushButton* homeButton = nullptr;
  QPushButton* backButton = nullptr;
  QPushButton* createFolderButton = nullptr;
  QPushButton* uploadFileButton = nullptr;
  QPushButton* openButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* renameButton = nullptr;
  QLabel* pathLabel = nullptr;

 private:
  void createButtons();
  void createPathLabel();
  void setupButtonHandlers();
  QWidget* content_ = nullptr;
};

std::unique_ptr<FileManagerToolbar> NewFileManagerToolbar(std::shared_ptr<FileManagerToolbarCallbacks> callbacks);

}  // namespace quenlark::examples
