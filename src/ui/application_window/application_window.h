#pragma once

#include <QPointer>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/core_audio_system.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "core/error.h"
#include "ui/sound_board/sound_board.h"
#include "ui/toolkit/application.h"
#include "ui/widgets/sidebar_layout.h"
#include "ui/window_interfaces.h"

namespace quenlark::ui::application_window {

struct ApplicationWindowOptions {
  std::shared_ptr<toolkit::Application> App;
  std::string WindowTitle;
  std::shared_ptr<audio::CoreAudioSystemInterface> CoreAudioSystem;
  std::shared_ptr<collection::SoundInfoProvider> SoundInfoProvider;
  std::shared_ptr<collection::CollectionService> CollectionService;
  // Whether a tray icon can bring a hidden window back; empty: the application's own tray icon
  // is installed and shown by an available tray.
  std::function<bool()> HasSystemTray;
};

// What the window needs of the collection editor: initialised once while the window is built,
// then its container is the "Collections" view.
class CollectionEditorView {
 public:
  virtual ~CollectionEditorView() = default;
  virtual Status Initialize() = 0;
  // The editor's root object; nullptr when Initialize failed.
  virtual QWidget* GetContainer() const = 0;
  // The "Add sound" tab of one collection, and the new-collection form.
  virtual void OpenAddSound(const std::string& /*collectionID*/) {}
  virtual void OpenNewCollectionForm() {}
};

// The toolkit window of the main window: its title-bar close goes to the intercept, when set.
class MainWindowWidget final : public QWidget {
 public:
  MainWindowWidget() = default;
  void SetCloseIntercept(std::function<void()> intercept) { closeIntercept = std::move(intercept); }
  // Closes without asking the intercept.
  void CloseForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> closeIntercept;
  bool closing = false;
};

// The main window: the sound board and the collection editor views behind a collapsible
// sidebar. Its title-bar close hides it (the tray brings it back), or minimises it where the
// platform has no tray.
class ApplicationWindow final : public ApplicationWindowInterface {
 public:
  ~ApplicationWindow() override;
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  void Show();
  void Hide() override;
  void ShowSoundBoard() override;
  void ShowCollections() override;
  // The editor view, opened on adding a sound to that collection or on a new collection.
  void ShowCollectionsToAddSound(const std::string& collectionID);
  void ShowCollectionsToCreate();
  void Close();
  bool IsVisible() const { return isVisible; }
  MainWindowWidget* GetWindow() const { return window.get(); }
  void SetCloseIntercept(std::function<void()> intercept);

  // Inspection.
  widgets::SidebarLayout* GetSidebarLayout() const { return sidebarLayout.get(); }
  const std::vector<widgets::SidebarItem>& SidebarItems() const { return sidebarItems; }
  const std::shared_ptr<sound_board::SoundBoard>& SoundBoardView() const { return soundBoardView; }
  QWidget* CurrentContent() const { return currentContent; }

 private:
  friend std::unique_ptr<ApplicationWindow> NewApplicationWindow(ApplicationWindowOptions options);
  ApplicationWindow() = default;

  void attachCollectionEditor(const ApplicationWindowOptions& options);
  void showSoundBoards();
  void closeApplication();
  void onCloseRequested();

  std::shared_ptr<toolkit::Application> app;
  std::unique_ptr<MainWindowWidget> window;
  std::unique_ptr<widgets::SidebarLayout> sidebarLayout;
  std::vector<widgets::SidebarItem> sidebarItems;
  std::shared_ptr<sound_board::SoundBoard> soundBoardView;
  std::unique_ptr<CollectionEditorView> collectionEditorView;
  QPointer<QWidget> currentContent;
  bool isVisible = false;
  // Where the window stood when it was last hidden: shown again there, not where the window
  // manager would place a new window.
  std::optional<QPoint> placeWhenHidden;
  std::function<bool()> hasSystemTray;
};

// Builds the window, the sound board, the editor view and the sidebar; the window is not shown.
// On the UI thread.
std::unique_ptr<ApplicationWindow> NewApplicationWindow(ApplicationWindowOptions options);

}  // namespace quenlark::ui::application_window
