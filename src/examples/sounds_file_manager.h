#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;

namespace quenlark::examples {

// The window of the first two file managers over "./sounds": the basic one (with an Open
// button) and the enhanced one (no Open button, a folder row is entered when selected, rows
// answer the secondary button with a context menu). The handlers share the fields below.
class SoundsFileManager {
 public:
  explicit SoundsFileManager(bool enhanced);
  ~SoundsFileManager();
  SoundsFileManager(const SoundsFileManager&) = delete;
  SoundsFileManager& operator=(const SoundsFileManager&) = delete;

  QWidget* Window() const { return window.get(); }

  // The toolbar's actions and the list's selection handler.
  void Home();
  void Back();
  void Open();
  void CreateFolder();
  void UploadFile();
  // Upload of a picked file (the part after the file-open dialog).
  void UploadPicked(const std::string& pickedPath);
  void Delete();
  void Rename();
  void SelectRow(int row);

  void refreshAllViews();
  void updateToolbarButtons();

  const bool enhanced;
  const std::string soundsDir = "./sounds";
  std::string currentPath = soundsDir;
  std::string selectedItem;
  bool selectedItemIsDir = false;

  std::unique_ptr<QWidget> window;
  QLabel* pathLabel = nullptr;
  QListWidget* list = nullptr;
  QPushButton* homeButton = nullptr;
  QPushButton* backButton = nullptr;
  QPushButton* createFolderButton = nullptr;
  QPushButton* uploadFileButton = nullptr;
  QPushButton* openButton = nullptr;  // none in the enhanced build
  QPushButton* deleteButton = nullptr;
  QPushButton* renameButton = nullptr;

 private:
  void clearSelection();
  void navigateTo(const std::string& path);
  void fillList();
  void updateRow(int row);
  std::string join(const std::string& name) const;
  bool filling_ = false;
};

}  // namespace quenlark::examples
