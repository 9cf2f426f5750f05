#pragma once

#include <QCheckBox>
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
#include "ui/widgets/file_upload_widget.h"
#include "ui/widgets/volumen_widget.h"

namespace quenlark::ui::collection_editor {

struct SoundFormOptions {
  // For a new sound: every text empty, Volume 0.5, Position 0, both modes off.
  config::Sound Sound;
  // The folder whose "sounds" subfolder receives uploaded files.
  std::string ConfigFilePath;
  QWidget* ParentWindow = nullptr;
  // Stores the record; no error means saved.
  std::function<Status(const config::Sound&)> OnSave;
  // Deletes the record by ID; may be empty.
  std::function<Status(const std::string&)> OnDelete;
  // Not stored yet: no "Delete sound", title "New sound", blank again after saving.
  bool IsNewSound = false;
};

// Edits one sound. "Save sound" is enabled after a change while the label is not blank and a
// file is chosen; Loop and Multi-Shoot exclude each other. Shows its own success and error
// dialogs; a failed save keeps everything the user typed.
class SoundForm : public std::enable_shared_from_this<SoundForm> {
  struct Token {};

 public:
  explicit SoundForm(Token) {}

  QWidget* GetContainer() const { return frame.container.data(); }
  // An empty form for a new sound.
  void ResetToBlank();

  // State and parts, for the sound list and tests.
  bool HasChanges() const { return hasChanges; }
  bool IsNewSound() const { return isNewSound; }
  const config::Sound& CurrentSound() const { return sound; }
  const config::Sound& OriginalSound() const { return originalSound; }
  QString Title() const { return frame.Title(); }
  // The record "Save sound" would hand over.
  config::Sound EditedSound() const { return getSound(); }
  widgets::ValidatingEntry* LabelEntry() const { return labelEntry; }
  widgets::ValidatingEntry* PositionEntry() const { return positionEntry; }
  widgets::FileUploadWidget* FileEntry() const { return fileEntry; }
  QCheckBox* LoopCheckbox() const { return loopCheckbox; }
  QCheckBox* MultiShootCheckbox() const { return multiShootCheckbox; }
  widgets::VolumeWidget* VolumeEntry() const { return volumeEntry; }
  widgets::ColorEntryWidget* BackgroundColorEntry() const { return colors.background; }
  widgets::ColorEntryWidget* TextColorEntry() const { return colors.text; }
  widgets::ColorEntryWidget* ProgressBarColorEntry() const { return colors.progressBar; }
  widgets::ColorEntryWidget* SoundwaveColorEntry() const { return colors.soundwave; }
  QPushButton* SaveButton() const { return saveButton; }
  // nullptr for a form built for a new sound.
  QPushButton* DeleteButton() const { return deleteButton; }
  // The last dialog the form opened (success, error or the delete question).
  const dialogInfo& LastDialog() const { return lastDialog; }

 private:
  friend std::shared_ptr<SoundForm> NewSoundForm(const SoundFormOptions* options);

  // The steps of building the form, in the order build takes them.
  void build(const SoundFormOptions& options);
  void takeOptions(const SoundFormOptions& options);
  void createTextEntries();
  void createFileEntry(const std::string& basePath);
  void createVolumeEntry();
  widgets::ColorEntryWidget* createColorEntry(const std::string& stored);
  void createModesAndButtons();
  void showStoredValues();
  QWidget* buildUI();
  void connectHandlers();
  void lockExcludedMode();
  // Loop and Multi-Shoot exclude each other: turning one on clears and locks the other.
  void onModeToggled(QCheckBox* other, bool on);
  std::string getTitle() const;
  void updateTitle();
  void updateSaveButtonState();
  int64_t getPositionValue() const;
  config::Sound getSound() const;
  void updateAfterSuccessfulSave(const config::Sound& saved);
  void onFieldChanged();
  void onSaveTapped();
  // The refusal of a chosen file the board would skip; none for a file left as stored.
  Status checkChosenFile(const config::Sound& edited) const;
  void onDeleteTapped();
  void showError(const Error& err);
  // fn runs on this form while it is alive.
  template <typename F>
  auto guarded(F fn);

  config::Sound sound;
  widgets::ValidatingEntry* labelEntry = nullptr;
  widgets::ValidatingEntry* positionEntry = nullptr;
  widgets::FileUploadWidget* fileEntry = nullptr;
  QCheckBox* loopCheckbox = nullptr;
  QCheckBox* multiShootCheckbox = nullptr;
  widgets::VolumeWidget* volumeEntry = nullptr;
  ColorEntries colors;
  QPushButton* saveButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QWidget* parentWindow = nullptr;
  std::string configBasePath;
  bool hasChanges = false;
  config::Sound originalSound;
  bool isNewSound = false;
  std::function<Status(const config::Sound&)> onSave;
  std::function<Status(const std::string&)> onDelete;
  dialogInfo lastDialog;
  // Last, so the widgets go before the state their handlers use.
  FormFrame frame;
};

// nullptr (and an Error record) without options.
std::shared_ptr<SoundForm> NewSoundForm(const SoundFormOptions* options);
inline std::shared_ptr<SoundForm> NewSoundForm(const SoundFormOptions& options) { return NewSoundForm(&options); }

// The sound a new-sound form starts from.
config::Sound BlankSound();

// What the sound board checks before it shows a sound: the file opens and decodes as MP3.
Status CheckPlayableMP3(const std::string& path);

// The position entry's rule: empty is fine; otherwise a whole decimal number (optional sign,
// digits, 64-bit range) of 0 or more.
Status ValidatePosition(const std::string& text);

}  // namespace quenlark::ui::collection_editor
