#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "ui/collection_editor/dialog_info.h"

class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace quenlark::ui::collection_editor {

class SoundForm;

struct SoundListSidebarOptions {
  // The folder passed to every sound form for uploads.
  std::string ConfigFilePath;
  QWidget* ParentWindow = nullptr;
  std::function<Status(const config::Sound&)> OnSaveSound;
  std::function<Status(const std::string&)> OnDeleteSound;
};

// The "Sounds" tab: the collection's sounds on the left (a quarter of the width) and the form of
// the selected one on the right. Switching away from a form with unsaved changes asks first.
class SoundListSidebar {
 public:
  ~SoundListSidebar();

  // Replaces the list and selects the first sound; edits in the current form are dropped.
  void SetSounds(const std::vector<config::Sound>& sounds);
  QWidget* GetContainer() const { return container.data(); }

  // State and parts, for tests.
  const std::vector<config::Sound>& Sounds() const { return sounds; }
  int SelectedIndex() const { return selectedIndex; }
  int PendingSelectionIndex() const { return pendingSelectionIndex; }
  bool IsConfirmDialogShowing() const { return isConfirmDialogShowing; }
  const std::shared_ptr<SoundForm>& CurrentForm() const { return currentForm; }
  QListWidget* SoundList() const { return soundList; }
  QSplitter* SplitContainer() const { return splitContainer; }
  QWidget* MainContent() const { return mainContent; }
  const dialogInfo& LastConfirmDialog() const { return lastConfirmDialog; }

  // The OnSave and OnDelete of every form the list makes; the error goes back to the form.
  Status handleSaveSound(const config::Sound& sound);
  Status handleDeleteSound(const std::string& soundID);

 private:
  friend std::unique_ptr<SoundListSidebar> NewSoundListSidebar(const SoundListSidebarOptions* options);
  SoundListSidebar() = default;

  void createSidebarList();
  void createMainContentArea();
  QWidget* createEmptyStateContainer();
  void buildUI();
  void showEmptyState();
  void showFormForSound(const config::Sound& sound);
  bool hasUnsavedChanges() const;
  void handleSoundSelection(int index);
  void performSelectionChange(int index);
  void proceedWithSelection(int index);
  void revertSelection();
  // The rows follow sounds; the highlight follows selectedIndex. Reports nothing.
  void refreshList();
  // Highlights the row; the list's report then finds the same index and does nothing.
  void selectRow(int index);
  void setMainContent(QWidget* content);

  QListWidget* soundList = nullptr;
  QSplitter* splitContainer = nullptr;
  std::shared_ptr<SoundForm> currentForm;
  QWidget* mainContent = nullptr;
  QVBoxLayout* mainLayout = nullptr;
  QPointer<QWidget> mainChild;
  std::vector<config::Sound> sounds;
  int selectedIndex = -1;
  int pendingSelectionIndex = -1;
  bool isConfirmDialogShowing = false;
  std::string configBasePath;
  QWidget* parentWindow = nullptr;
  std::function<Status(const config::Sound&)> onSaveSound;
  std::function<Status(const std::string&)> onDeleteSound;
  QPointer<QWidget> container;
  // Raised by every SetSounds, so a save can tell that the list was reloaded meanwhile.
  uint64_t generation = 0;
  dialogInfo lastConfirmDialog;
};

// nullptr (and an Error record) without options.
std::unique_ptr<SoundListSidebar> NewSoundListSidebar(const SoundListSidebarOptions* options);
inline std::unique_ptr<SoundListSidebar> NewSoundListSidebar(const SoundListSidebarOptions& options) {
  return NewSoundListSidebar(&options);
}

}  // namespace quenlark::ui::collection_editor
