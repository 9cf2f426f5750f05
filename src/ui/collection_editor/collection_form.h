#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "ui/collection_editor/dialog_info.h"
#include "ui/collection_editor/form_parts.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::ui::collection_editor {

// Edits one collection's name and default colours. "Save" is enabled only after a change while
// the name is not blank; the edited record goes to OnSave, and an error it returns is shown
// while the form keeps what the user typed.
class CollectionForm {
 public:
  // Loads a record; afterwards nothing counts as changed.
  void SetCollection(const config::Collection& collection);
  // Loads the blank collection.
  void Reset();
  void SetOnCancel(std::function<void()> callback);
  // The editor shows "Cancel" on the form it opens for a new collection.
  void ShowCancelButton();
  QWidget* GetContainer() const { return frame.container.data(); }

  // Stores the record; no error means saved.
  std::function<Status(const config::Collection&)> OnSave;

  // The parts and state, for the editor and tests.
  widgets::ValidatingEntry* NameEntry() const { return nameEntry; }
  widgets::ColorEntryWidget* BackgroundColorEntry() const { return colors.background; }
  widgets::ColorEntryWidget* TextColorEntry() const { return colors.text; }
  widgets::ColorEntryWidget* ProgressBarColorEntry() const { return colors.progressBar; }
  widgets::ColorEntryWidget* SoundwaveColorEntry() const { return colors.soundwave; }
  QPushButton* SaveButton() const { return saveButton; }
  QPushButton* CancelButton() const { return cancelButton; }
  QString Title() const { return frame.Title(); }
  bool HasChanges() const { return hasChanges; }
  bool IsNewCollection() const { return isNewCollection; }
  const dialogInfo& LastErrorDialog() const { return lastErrorDialog; }
  // The record Save would hand over.
  config::Collection EditedCollection() const { return getCollection(); }

 private:
  friend std::unique_ptr<CollectionForm> NewCollectionForm(QWidget* parentWindow);
  CollectionForm() = default;

  std::string getTitle() const;
  std::string titleFor(const std::string& name) const;
  void updateTitle();
  void updateSaveButtonState();
  config::Collection getCollection() const;
  void showError(const Error& err);
  void onFieldChanged();
  void updateCancelButtonVisibility();
  void onSaveTapped();
  void onCancelTapped();

  config::Collection collection;
  widgets::ValidatingEntry* nameEntry = nullptr;
  ColorEntries colors;
  QPushButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;
  bool hasChanges = false;
  QWidget* parentWindow = nullptr;
  bool isNewCollection = true;
  std::function<void()> onCancel;
  dialogInfo lastErrorDialog;
  // Last, so the widgets go before the state their handlers use.
  FormFrame frame;
};

// An empty form for a new collection; parentWindow hosts the colour pickers and the error dialog.
std::unique_ptr<CollectionForm> NewCollectionForm(QWidget* parentWindow);

// Trims blanks (spaces, tabs, line breaks) at both ends.
std::string TrimBlanks(const std::string& text);

}  // namespace quenlark::ui::collection_editor
