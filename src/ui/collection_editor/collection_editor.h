#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/collection_service.h"
#include "config/config.h"
#include "core/error.h"
#include "ui/collection_editor/collection_form.h"
#include "ui/collection_editor/delete_collection_confirm_dialog.h"
#include "ui/collection_editor/dialog_info.h"
#include "ui/collection_editor/editor_tabs.h"
#include "ui/collection_editor/header.h"
#include "ui/collection_editor/loading_indicator.h"
#include "ui/collection_editor/sound_form.h"
#include "ui/collection_editor/sound_list_sidebar.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/background_tasks.h"

namespace quenlark::ui::collection_editor {

// The "Collections" view of the main window: pick a collection by name, edit its name and
// colours, create and delete collections, and edit, delete and add its sounds. Every change goes
// through the collection service; the editor keeps only the collection list and the current
// sounds as last read. Lives on the UI thread; sound reloads run on a worker that only posts.
class CollectionEditor : public std::enable_shared_from_this<CollectionEditor> {
  struct Token {};

 public:
  CollectionEditor(Token, std::shared_ptr<toolkit::Application> app,
                   std::shared_ptr<collection::CollectionService> collectionService);
  ~CollectionEditor();
  CollectionEditor(const CollectionEditor&) = delete;
  CollectionEditor& operator=(const CollectionEditor&) = delete;

  // Reads the collections and builds the view; on an error nothing is built.
  Status Initialize();
  // The root object (nullptr before a successful Initialize). Whoever shows it takes it over as
  // a Qt child; the editor deletes it with itself in any case.
  QWidget* GetContainer() const { return currentContainer.data(); }

  // The window the editor's dialogs and forms belong to; without one, the application's first
  // window. Set before Initialize.
  void SetParentWindow(QWidget* window) { parentWindowOverride = window; }
  // Opens the "Add sound" tab of the collection with that ID (the list is read again first, so
  // a collection made elsewhere is known). An unknown ID changes nothing.
  void OpenAddSound(const std::string& collectionID);
  // Opens the new-collection form.
  void OpenNewCollectionForm();
  // Told the IDs of sounds the editor removed from the configuration (with their collection
  // or on their own), so that whoever plays them can stop them. Set before Initialize.
  void SetOnSoundsDeleted(std::function<void(const std::vector<std::string>&)> callback) {
    onSoundsDeleted = std::move(callback);
  }
  // false: sound reloads run at once on the caller's thread (tests).
  void SetUseLoadingDelay(bool on) { useLoadingDelay = on; }

  // State and parts, for tests.
  Header* GetHeader() const { return header.get(); }
  EditorTabs* GetEditorTabs() const { return editorTabs.get(); }
  SoundListSidebar* GetSoundListSidebar() const { return soundListSidebar.get(); }
  LoadingIndicator* GetLoadingIndicator() const { return loadingIndicator.get(); }
  CollectionForm* EditCollectionForm() const { return editCollectionForm.get(); }
  CollectionForm* NewCollectionFormPart() const { return newCollectionForm.get(); }
  SoundForm* AddSoundForm() const { return addSoundForm.get(); }
  DeleteCollectionConfirmDialog* DeleteCollectionDialog() const { return deleteCollectionDialog.get(); }
  const std::vector<config::Collection>& Collections() const { return collections; }
  const std::vector<config::Sound>& CurrentSounds() const { return currentSounds; }
  const dialogInfo& LastSuccessDialog() const { return lastSuccessDialog; }
  const dialogInfo& LastErrorDialog() const { return lastErrorDialog; }
  bool IsLoading() const { return isLoading; }

 private:
  QWidget* buildUI();
  void updateCollectionSelector();
  void updateCollectionForm();
  void loadSoundsForSelectedCollection();
  void loadSoundsAsync(const std::string& collectionID);
  void loadSoundsSync(const std::string& collectionID);
  void applyLoadedSounds(std::vector<config::Sound> sounds);
  void resetNewCollectionForm();
  void showNewCollectionForm();
  void showSuccess(const std::string& title, const std::string& message);
  void showError(const Error& err);
  void showDeleteCollectionConfirmation();
  void handleDeleteCollectionConfirm();
  QWidget* getParentWindow() const;
  std::vector<std::string> getCollectionOptions() const;
  const config::Collection* getSelectedCollection() const;
  std::string getSelectedCollectionID() const;
  void showLoadingState();
  void hideLoadingState();
  void updateButtonStates();

  // The flows wired into the parts.
  void onCollectionSelected(const std::string& name);
  Status onSoundListSave(const config::Sound& sound);
  Status onSoundListDelete(const std::string& soundID);
  Status onAddSound(const config::Sound& sound);
  Status onEditSave(const config::Collection& collection);
  Status onCreateCollection(const config::Collection& collection);
  void onNewFormCancel();
  // Reports those of the candidates that no collection of remaining holds any more; without
  // remaining (it could not be read after a delete that went through) every candidate.
  void reportDeletedSounds(const std::vector<std::string>& candidates,
                           const std::vector<config::Collection>* remaining);

  std::shared_ptr<toolkit::Application> app;
  std::shared_ptr<collection::CollectionService> collectionService;
  std::unique_ptr<Header> header;
  std::unique_ptr<SoundListSidebar> soundListSidebar;
  std::unique_ptr<LoadingIndicator> loadingIndicator;
  std::unique_ptr<EditorTabs> editorTabs;
  std::unique_ptr<CollectionForm> editCollectionForm;
  std::unique_ptr<CollectionForm> newCollectionForm;
  std::shared_ptr<SoundForm> addSoundForm;
  std::vector<config::Collection> collections;
  std::vector<config::Sound> currentSounds;
  std::unique_ptr<DeleteCollectionConfirmDialog> deleteCollectionDialog;
  dialogInfo lastSuccessDialog;
  dialogInfo lastErrorDialog;
  bool isLoading = false;
  bool useLoadingDelay = true;
  QPointer<QWidget> currentContainer;
  QPointer<QWidget> parentWindowOverride;
  std::function<void(const std::vector<std::string>&)> onSoundsDeleted;
  // The sound reloads; a newer one supersedes the one before.
  std::unique_ptr<toolkit::BackgroundTasks> soundLoads;

  friend std::shared_ptr<CollectionEditor> NewCollectionEditor(
      std::shared_ptr<toolkit::Application> app, std::shared_ptr<collection::CollectionService> collectionService);
};

// Nothing is built until Initialize; sound reloads wait 0.5 s on a worker thread.
std::shared_ptr<CollectionEditor> NewCollectionEditor(std::shared_ptr<toolkit::Application> app,
                                                      std::shared_ptr<collection::CollectionService> collectionService);

}  // namespace quenlark::ui::collection_editor
