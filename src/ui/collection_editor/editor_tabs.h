#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QTabWidget;

namespace quenlark::ui::collection_editor {

class CollectionForm;
class LoadingIndicator;
class SoundForm;
class SoundListSidebar;

// The editor's centre: the tabs "Collection Config", "Sounds" and "Add sound", the message shown
// when no collection is selected, the new-collection form shown instead of them, and the loading
// overlay over all of it.
class EditorTabs {
 public:
  ~EditorTabs();

  QWidget* GetContainer() const { return container.data(); }
  void ShowTabs();
  void HideTabs();
  void ShowNewCollectionForm();
  // Back to the tabs, whatever the selection.
  void HideNewCollectionForm();
  void SelectCollectionConfigTab();
  void SelectSoundsTab();
  void SelectAddSoundTab();
  void ShowLoading();
  void HideLoading();

  // State and parts, for the editor and tests.
  QTabWidget* TabContainer() const { return tabContainer; }
  QWidget* FormContainer() const { return formContainer; }
  QLabel* NoCollectionMessage() const { return noCollectionMessage; }
  bool IsFormVisible() const { return isFormVisible; }

 private:
  friend std::unique_ptr<EditorTabs> NewEditorTabs(CollectionForm* editCollectionForm,
                                                   CollectionForm* newCollectionForm,
                                                   SoundListSidebar* soundListSidebar, SoundForm* addSoundForm,
                                                   LoadingIndicator* loadingIndicator);
  EditorTabs() = default;

  QTabWidget* tabContainer = nullptr;
  QWidget* formContainer = nullptr;
  CollectionForm* editCollectionForm = nullptr;
  CollectionForm* newCollectionForm = nullptr;
  SoundListSidebar* soundListSidebar = nullptr;
  SoundForm* addSoundForm = nullptr;
  LoadingIndicator* loadingIndicator = nullptr;
  QLabel* noCollectionMessage = nullptr;
  QPointer<QWidget> container;
  bool isFormVisible = false;
};

// The parts are borrowed: their containers become the tabs' children; the objects stay with
// the caller.
std::unique_ptr<EditorTabs> NewEditorTabs(CollectionForm* editCollectionForm, CollectionForm* newCollectionForm,
                                          SoundListSidebar* soundListSidebar, SoundForm* addSoundForm,
                                          LoadingIndicator* loadingIndicator);

}  // namespace quenlark::ui::collection_editor
