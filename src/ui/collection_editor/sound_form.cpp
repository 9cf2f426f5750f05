/*
 * Builds and runs the form that edits one sound record. NewSoundForm creates the object, then
 * build copies the options, makes the entries, fills them and connects their handlers. An edit
 * reaches onFieldChanged, which sets hasChanges and works out the save button again. Saving reads
 * the widgets into a new record, checks a newly chosen file and hands the record to onSave; after
 * success the form is either blanked or takes that record as the stored one.
 */
#include "ui/collection_editor/confirm.h"
#include "ui/collection_editor/sound_form.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "audio/audio_decoder.h"
#include "config/file_system.h"
#include "config/waveform.h"
#include "core/try.h"
#include "logger/logger.h"
#include "ui/collection_editor/card.h"
#include "ui/collection_editor/collection_form.h"
#include "ui/collection_editor/form_parts.h"
#include "ui/color_utils/color_utils.h"
#include "ui/toolkit/dialogs.h"
#include "ui/widgets/color_entry_widget.h"
#include "ui/widgets/file_upload_widget.h"
#include "ui/widgets/volumen_widget.h"

namespace quenlark::ui::collection_editor {

namespace {

// A whole decimal number: an optional sign and digits, nothing else, within int64.
Result<int64_t> ParseWhole(const std::string& text) {
  std::string_view s = text;
  // from_chars takes no leading plus, so one is removed first: "+7" is parsed as "7". The loop
  // then lets one minus through at the front and only digits after it, so "1.5" and " 7" fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  bool digits = !s.empty();
  for (std::size_t i = (s.starts_with('-') ? 1 : 0); i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') digits = false;
  }
  // A lone minus has no digit for the loop to reject, and "+-7" has already lost its plus and
  // looks like "-7", so both are refused here.
  if (s == "-" || text.starts_with("+-") || text.starts_with("++")) digits = false;
  int64_t v = 0;
  if (digits) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number beyond int64 consists of digits too, but comes back with an error code and falls
    // through to the failure.
    if (ec == std::errc() && ptr == s.data() + s.size()) return v;
  }
  return Fail(fmt::format("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
}

}  // namespace

config::Sound BlankSound() {
  config::Sound s;
  s.Volume = 0.5;
  return s;
}

Status CheckPlayableMP3(const std::string& path) {
  auto fsys = config::NewFileSystem();
  QUENLARK_ASSIGN_OR_RETURN(auto opened, fsys->OpenFile(path));
  audio::FilePtr file = config::AsDecoderFile(std::move(opened));
  audio::DefaultAudioDecoder decoder;
  auto decoded = decoder.DecodeMP3(file);
  // Only opening and decoding are tested; nothing is played. After a failed decode the file is
  // closed here, after a good one the streamer is.
  if (!decoded) {
    (void)file->Close();
    return FailWrap("not a playable MP3 file", std::move(decoded.error()));
  }
  (void)decoded->streamer->Close();
  return {};
}

// Empty text passes because getPositionValue reads it as 0. "12" and "+3" pass too, "-3" fails as
// negative and "1.5" as not an integer.
Status ValidatePosition(const std::string& text) {
  if (text.empty()) return {};
  auto v = ParseWhole(text);
  if (!v) return Fail("position must be a valid integer");
  if (*v < 0) return Fail("position must be 0 or positive");
  return {};
}

// Wraps fn for use as a callback. The lambda holds the form weakly, so a widget or dialog that
// stores it does not keep the form alive; a call after the form is gone does nothing, and the
// locked pointer holds the form during a call. The return type is deduced, so this definition must
// stand above its first use.
template <typename F>
auto SoundForm::guarded(F fn) {
  return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) {
    if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
  };
}

std::string SoundForm::getTitle() const {
  std::string t = labelEntry ? TrimBlanks(labelEntry->text().toStdString()) : std::string();
  if (!t.empty()) return t;
  return isNewSound ? "New sound" : "Sound";
}

void SoundForm::updateTitle() { frame.SetTitle(getTitle()); }

// The position is not part of the test, because a bad one is saved as 0. Both entries are
// validated before the results are combined, so an invalid label does not skip the file's check.
// File, volume and colour entries get their callbacks before the save button exists, which the
// null test covers.
void SoundForm::updateSaveButtonState() {
  if (!saveButton) return;
  const bool isLabelValid = labelEntry->Validate().has_value();
  const bool isFileValid = fileEntry->Validate().has_value();
  const bool enable = hasChanges && isLabelValid && isFileValid;
  logger::Debug(enable ? "Save button enabled" : "Save button disabled", "Sound ID", sound.ID, "hasChanges", hasChanges,
                "isLabelValid", isLabelValid, "isFileValid", isFileValid);
  saveButton->setEnabled(enable);
}

void SoundForm::onFieldChanged() {
  hasChanges = true;
  updateSaveButtonState();
}

int64_t SoundForm::getPositionValue() const {
  const std::string text = positionEntry->text().toStdString();
  if (text.empty()) return 0;
  auto v = ParseWhole(text);
  if (v && *v >= 0) return *v;
  // A negative or malformed position is stored as the first place rather than refused.
  Error err = v ? Error("position must be 0 or positive") : v.error();
  logger::Debug("Invalid position value, defaulting to 0", "text", text, "error", err);
  return 0;
}

// Reads the widgets into a fresh record and changes nothing in the form. The ID has no widget and
// comes from sound, so an edited record keeps its identity.
config::Sound SoundForm::getSound() const {
  config::Sound s;
  s.ID = sound.ID;
  s.Label = labelEntry->text().toStdString();
  s.File = fileEntry->Text;
  s.Loop = loopCheckbox->isChecked();
  s.MultiShoot = multiShootCheckbox->isChecked();
  // The widget's one-decimal text, so a stored 0.73 is saved back as 0.7.
  const std::string& vt = volumeEntry->Text;
  double vol = 0;
  auto [ptr, ec] = std::from_chars(vt.data(), vt.data() + vt.size(), vol);
  s.Volume = (ec == std::errc() && ptr == vt.data() + vt.size()) ? vol : 0.5;
  s.Position = getPositionValue();
  colors.ReadInto(s);
  return s;
}

void SoundForm::showError(const Error& err) {
  QMessageBox* box = toolkit::ShowError(err, parentWindow);
  lastDialog = dialogInfo{box, "Error", err.message()};
}

// The saved record becomes the new baseline: checkChosenFile compares the next save with its File,
// so the file accepted now is not decoded again until another is chosen.
void SoundForm::updateAfterSuccessfulSave(const config::Sound& saved) {
  hasChanges = false;
  originalSound = saved;
  sound = saved;
  isNewSound = false;
  updateSaveButtonState();
  updateTitle();
  logger::Debug("Form state updated after successful save", "soundID", saved.ID, "hasChanges", hasChanges, "isNewSound",
                isNewSound);
}

Status SoundForm::checkChosenFile(const config::Sound& edited) const {
  // A sound kept on its stored file is the board's business as it was; a newly chosen file
  // must be one the board will show, or "saved" would be a lie.
  if (!isNewSound && edited.File == originalSound.File) return {};
  const std::string& file = edited.File;
  // An absolute path is used as it is; any other is taken from the configuration folder, so
  // "sounds/a.mp3" under "/data" becomes "/data/sounds/a.mp3".
  const std::string resolved =
      !file.empty() && file.front() == '/' ? file : config::CleanPath(configBasePath + "/" + file);
  QUENLARK_TRY_WRAP(CheckPlayableMP3(resolved), fmt::format("cannot save sound file {}", file));
  return {};
}

void SoundForm::onSaveTapped() {
  if (!onSave) return;
  // The callback may drop this form (a reload of the sound list); it stays alive until done.
  auto keep = shared_from_this();
  const config::Sound edited = getSound();
  logger::Debug("Save button tapped", "soundID", edited.ID);
  // Both failure paths return before the form is touched, so the typed values and hasChanges stay
  // for another try.
  if (Status st = checkChosenFile(edited); !st) {
    logger::Error("Failed to save sound", "soundID", edited.ID, "error", st.error());
    showError(st.error());
    return;
  }
  auto save = onSave;
  if (Status st = save(edited); !st) {
    logger::Error("Failed to save sound", "soundID", edited.ID, "error", st.error());
    showError(st.error());
    return;
  }
  logger::Info("Sound saved successfully", "soundID", edited.ID);
  if (isNewSound) {
    ResetToBlank();
  } else {
    updateAfterSuccessfulSave(edited);
  }
  QMessageBox* box =
      toolkit::ShowInformation(QStringLiteral("Success"), QStringLiteral("Sound saved successfully"), parentWindow);
  lastDialog = dialogInfo{box, "Success", "Sound saved successfully"};
}

void SoundForm::onDeleteTapped() {
  if (!onDelete) return;
  // The ID is copied now, so the answer applies to the sound that was asked about even if the
  // form's record has changed by then.
  const std::string soundID = sound.ID;
  logger::Debug("Delete button tapped", "soundID", soundID);
  std::string label = labelEntry->text().toStdString();
  if (label.empty()) label = "this sound";
  const std::string message = fmt::format("Are you sure you want to delete '{}'?", label);
  // The answer arrives through guarded, so a reply after the form is gone deletes nothing. A
  // failed deletion shows an error; after a successful one this handler leaves the form as it is.
  QMessageBox* box = ShowDestructiveConfirm(
      QStringLiteral("Delete Sound"), QString::fromStdString(message), guarded([soundID](SoundForm& self, bool yes) {
        if (!yes) {
          logger::Debug("Sound deletion cancelled", "soundID", soundID);
          return;
        }
        auto keep = self.shared_from_this();
        logger::Debug("Sound deletion confirmed", "soundID", soundID);
        auto del = self.onDelete;
        if (Status st = del(soundID); !st) {
          logger::Error("Failed to delete sound", "soundID", soundID, "error", st.error());
          self.showError(st.error());
        }
      }),
      parentWindow);
  lastDialog = dialogInfo{box, "Delete Sound", message};
}

// isNewSound is set before the label is cleared, because the title update this triggers reads it
// to choose "New sound". Clearing entries fires the connected handlers, so the save button is
// worked out once more at the end, and the empty label keeps it disabled.
void SoundForm::ResetToBlank() {
  sound = BlankSound();
  originalSound = sound;
  hasChanges = false;
  isNewSound = true;
  labelEntry->setText(QString());
  positionEntry->setText(QStringLiteral("0"));
  fileEntry->SetFile("");
  loopCheckbox->setChecked(false);
  multiShootCheckbox->setChecked(false);
  loopCheckbox->setEnabled(true);
  multiShootCheckbox->setEnabled(true);
  volumeEntry->SetVolume(0.5);
  for (widgets::ColorEntryWidget* e : {colors.background, colors.text, colors.progressBar, colors.soundwave}) {
    e->SetColor(Color{});
  }
  updateSaveButtonState();
  logger::Debug("Form reset to blank state");
}

QWidget* SoundForm::buildUI() {
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Label:"), labelEntry);
  form->addRow(QStringLiteral("Position:"), positionEntry);
  form->addRow(QStringLiteral("File:"), fileEntry);
  form->addRow(QStringLiteral("Volume:"), volumeEntry);
  colors.AddRows(form);
  form->addRow(QStringLiteral("Loop:"), loopCheckbox);
  form->addRow(QStringLiteral("Multi-Shoot:"), multiShootCheckbox);
  column->addLayout(form);
  column->addWidget(Separator());
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  if (deleteButton) buttons->addWidget(deleteButton);
  buttons->addWidget(saveButton);
  column->addLayout(buttons);
  column->addWidget(Separator());
  column->addStretch(1);

  frame.card = new Card(QString::fromStdString(getTitle()));
  frame.card->setObjectName(QStringLiteral("soundForm"));
  frame.card->SetContent(content);
  return frame.card;
}

// The order matters. takeOptions comes first because later steps read sound, isNewSound and
// parentWindow; the widgets must exist before showStoredValues fills them, and buildUI must supply
// the container before connectHandlers uses it as the context of the connections.
void SoundForm::build(const SoundFormOptions& options) {
  takeOptions(options);
  createTextEntries();
  createFileEntry(options.ConfigFilePath);
  createVolumeEntry();
  colors = {createColorEntry(sound.BackgroundColor), createColorEntry(sound.TextColor),
            createColorEntry(sound.ProgressBarColor), createColorEntry(sound.SoundWaveColor)};
  createModesAndButtons();
  // Before any handler is attached: none of this counts as a change.
  showStoredValues();
  frame.container = buildUI();
  connectHandlers();
  lockExcludedMode();
  saveButton->setEnabled(false);
  (void)positionEntry->Validate();  // marks a bad stored position at once
}

void SoundForm::takeOptions(const SoundFormOptions& options) {
  sound = options.Sound;
  originalSound = options.Sound;
  hasChanges = false;
  isNewSound = options.IsNewSound;
  parentWindow = options.ParentWindow;
  // An empty folder becomes ".", so relative sound files are then resolved against the working
  // directory.
  configBasePath = options.ConfigFilePath.empty() ? "." : options.ConfigFilePath;
  onSave = options.OnSave;
  onDelete = options.OnDelete;
}

void SoundForm::createTextEntries() {
  labelEntry = new widgets::ValidatingEntry();
  labelEntry->SetValidator([](const std::string& text) -> Status {
    if (TrimBlanks(text).empty()) return Fail("sound label is required");
    return {};
  });
  positionEntry = new widgets::ValidatingEntry();
  positionEntry->setPlaceholderText(QStringLiteral("0"));
  positionEntry->SetValidator(ValidatePosition);
}

void SoundForm::createFileEntry(const std::string& basePath) {
  widgets::FileUploadWidgetOptions fo;
  fo.BasePath = basePath;
  fo.AllowedFormats = {".mp3"};
  fo.CurrentFile = sound.File;
  fo.Parent = parentWindow;
  fo.AcceptFile = CheckPlayableMP3;
  fo.FileSystem = std::make_shared<widgets::ConfigFileSystem>(
      std::shared_ptr<config::FileSystemInterface>(config::NewFileSystem()));
  fo.OnChanged = guarded([](SoundForm& self, const std::string& path) {
    logger::Debug("File upload widget changed", "filePath", path);
    self.onFieldChanged();
  });
  fileEntry = widgets::NewFileUploadWidget(fo);
  fileEntry->SetValidator([](const std::string& path) -> Status {
    if (TrimBlanks(path).empty()) return Fail("sound file is required");
    return {};
  });
  logger::Debug("File upload widget created", "basePath", fo.BasePath, "currentFile", fo.CurrentFile, "allowedFormats",
                fo.AllowedFormats, "sound ID", sound.ID, "sound Label", sound.Label, "sound File", sound.File,
                "sound Loop", sound.Loop, "sound Volume", sound.Volume, "sound Background Color", sound.BackgroundColor,
                "sound Text Color", sound.TextColor);
}

void SoundForm::createVolumeEntry() {
  widgets::VolumeWidgetOptions vo;
  vo.Volume = sound.Volume;
  vo.MinVolume = 0;
  vo.MaxVolume = 1;
  vo.OnChanged = guarded([](SoundForm& self, double) { self.onFieldChanged(); });
  volumeEntry = widgets::NewVolumeWidget(vo);
}

// Empty text, or text HexToColor cannot read, leaves the widget options' own default colour.
widgets::ColorEntryWidget* SoundForm::createColorEntry(const std::string& stored) {
  widgets::ColorEntryWidgetOptions o;
  if (!stored.empty()) {
    if (auto c = color_utils::HexToColor(stored)) o.DefaultColor = *c;
  }
  o.Parent = parentWindow;
  o.OnChanged = guarded([](SoundForm& self, Color) { self.onFieldChanged(); });
  return widgets::NewColorEntryWidget(o);
}

void SoundForm::createModesAndButtons() {
  loopCheckbox = new QCheckBox(QStringLiteral("Loop"));
  multiShootCheckbox = new QCheckBox(QStringLiteral("Multi-Shoot"));
  saveButton = new QPushButton(QStringLiteral("Save sound"));
  if (!isNewSound) deleteButton = new QPushButton(QStringLiteral("Delete sound"));
}

void SoundForm::showStoredValues() {
  labelEntry->setText(QString::fromStdString(sound.Label));
  positionEntry->setText(QString::number(sound.Position));
  loopCheckbox->setChecked(sound.Loop);
  multiShootCheckbox->setChecked(sound.MultiShoot);
}

// Covers the label, position, mode and button signals; the other entries had their callbacks set
// when they were made. With the container as context, Qt drops the connections when it is
// destroyed.
void SoundForm::connectHandlers() {
  QWidget* ctx = frame.container.data();
  QObject::connect(labelEntry, &QLineEdit::textChanged, ctx, guarded([](SoundForm& self, const QString&) {
                     self.onFieldChanged();
                     self.updateTitle();
                   }));
  QObject::connect(positionEntry, &QLineEdit::textChanged, ctx, guarded([](SoundForm& self, const QString&) {
                     // Only marks the entry: the position is parsed again when the form is read.
                     (void)self.positionEntry->Validate();
                     self.onFieldChanged();
                   }));
  QObject::connect(loopCheckbox, &QCheckBox::toggled, ctx, guarded([](SoundForm& self, bool on) {
                     self.onModeToggled(self.multiShootCheckbox, on);
                   }));
  QObject::connect(multiShootCheckbox, &QCheckBox::toggled, ctx, guarded([](SoundForm& self, bool on) {
                     self.onModeToggled(self.loopCheckbox, on);
                   }));
  QObject::connect(saveButton, &QPushButton::clicked, ctx, guarded([](SoundForm& self, bool) { self.onSaveTapped(); }));
  if (deleteButton) {
    QObject::connect(deleteButton, &QPushButton::clicked, ctx,
                     guarded([](SoundForm& self, bool) { self.onDeleteTapped(); }));
  }
}

// Ticking Loop calls this with Multi-Shoot as other, which is unticked and disabled; unticking
// Loop enables it again without changing its tick. If other was ticked, clearing it calls this
// function in turn with on false, which only enables the first box.
void SoundForm::onModeToggled(QCheckBox* other, bool on) {
  onFieldChanged();
  if (on) other->setChecked(false);
  other->setEnabled(!on);
}

// The stored ticks were set before the toggled handlers were connected, so the lock those handlers
// would apply is applied here.
void SoundForm::lockExcludedMode() {
  // A stored record with both modes on keeps both ticks; only Multi-Shoot is locked.
  if (sound.Loop) {
    multiShootCheckbox->setEnabled(false);
  } else if (sound.MultiShoot) {
    loopCheckbox->setEnabled(false);
  }
}

std::shared_ptr<SoundForm> NewSoundForm(const SoundFormOptions* options) {
  if (!options) {
    logger::Error("SoundFormOptions cannot be nil");
    return nullptr;
  }
  // make_shared comes before build because guarded calls weak_from_this, which gives an empty
  // pointer until a shared_ptr owns the form; callbacks made before that would do nothing.
  auto form = std::make_shared<SoundForm>(SoundForm::Token{});
  form->build(*options);
  return form;
}

}  // namespace quenlark::ui::collection_editor
