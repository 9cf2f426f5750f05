/*
 * Loads one collection record into input widgets and hands an edited copy to a callback. Typing or
 * picking a colour raises a change flag and rechecks whether saving is allowed; a click on Save
 * builds a new record from the widgets and passes it to OnSave. The loaded record itself changes
 * only in SetCollection, so it still supplies the title after a failed save. ShowCancelButton has
 * to come after a load, because loading hides that button.
 */
#include "ui/collection_editor/collection_form.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logger/logger.h"
#include "ui/collection_editor/card.h"
#include "ui/collection_editor/form_parts.h"
#include "ui/toolkit/dialogs.h"
#include "ui/widgets/color_entry_widget.h"

namespace quenlark::ui::collection_editor {

// Works on bytes, which suits UTF-8 because these ASCII blanks never occur inside a multi-byte
// character. For "  Rock " first is 2 and last is 5, so substr takes 4 bytes and gives "Rock";
// text of blanks only gives an empty string.
std::string TrimBlanks(const std::string& text) {
  constexpr const char* kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string CollectionForm::titleFor(const std::string& name) const {
  std::string t = TrimBlanks(name);
  if (!t.empty()) return t;
  return isNewCollection ? "New collection" : "Collection";
}

std::string CollectionForm::getTitle() const {
  return titleFor(nameEntry ? nameEntry->text().toStdString() : std::string());
}

void CollectionForm::updateTitle() { frame.SetTitle(getTitle()); }

// Runs the entry's validator on the current text, so call this after the text or hasChanges was
// altered. A name changed to "  " still leaves the button off.
void CollectionForm::updateSaveButtonState() {
  if (!saveButton) return;
  const bool isNameValid = nameEntry->Validate().has_value();
  if (!hasChanges || !isNameValid) {
    logger::Debug("Save button disabled", "Collection ID", collection.ID, "hasChanges", hasChanges, "isNameValid",
                  isNameValid);
    saveButton->setEnabled(false);
  } else {
    logger::Debug("Save button enabled", "Collection ID", collection.ID, "hasChanges", hasChanges, "isNameValid",
                  isNameValid);
    saveButton->setEnabled(true);
  }
}

void CollectionForm::onFieldChanged() {
  hasChanges = true;
  updateSaveButtonState();
}

void CollectionForm::updateCancelButtonVisibility() {
  if (cancelButton) cancelButton->setVisible(false);
}

void CollectionForm::ShowCancelButton() {
  if (cancelButton) cancelButton->setVisible(true);
}

// ID and sounds have no widget here and come from the loaded record; without them OnSave would get
// a collection stripped of its sounds. The name goes out as typed, outer blanks included.
config::Collection CollectionForm::getCollection() const {
  config::Collection c;
  c.ID = collection.ID;
  c.Sounds = collection.Sounds;
  c.Name = nameEntry->text().toStdString();
  colors.ReadInto(c);
  return c;
}

void CollectionForm::SetCollection(const config::Collection& c) {
  collection = c;
  // Set before the name entry is filled, because its textChanged handler rebuilds the title, and a
  // blank name is titled by this flag.
  isNewCollection = TrimBlanks(c.ID).empty();
  nameEntry->setText(QString::fromStdString(c.Name));
  colors.background->SetText(c.BackgroundColor);
  colors.text->SetText(c.TextColor);
  colors.progressBar->SetText(c.ProgressBarColor);
  colors.soundwave->SetText(c.SoundWaveColor);
  // Cleared only after the entries are filled: setText on the name raises textChanged, whose
  // handler marks the form as changed.
  hasChanges = false;
  updateSaveButtonState();
  updateCancelButtonVisibility();
  // setText emits nothing when the text stays the same, so the title is refreshed here too, for
  // instance after a failed save put the recorded name there.
  updateTitle();
  logger::Debug("CollectionForm populated with collection data", "collectionID", c.ID);
}

void CollectionForm::Reset() { SetCollection(config::Collection{}); }

void CollectionForm::SetOnCancel(std::function<void()> callback) {
  onCancel = std::move(callback);
  logger::Debug("CollectionForm OnCancel callback set", "hasCallback", static_cast<bool>(onCancel));
}

void CollectionForm::showError(const Error& err) {
  QMessageBox* box = toolkit::ShowError(err, parentWindow);
  lastErrorDialog = dialogInfo{box, "Error", err.message()};
  logger::Error("Collection save failed", "error", err);
}

// Members are used again after the callback returns, so it may reload the form but must not
// destroy it.
void CollectionForm::onSaveTapped() {
  if (!OnSave) return;
  const config::Collection edited = getCollection();
  logger::Debug("Save button tapped", "collectionID", edited.ID);
  // A copy: the callback may replace OnSave or reload this form.
  auto save = OnSave;
  if (Status st = save(edited); !st) {
    // Nothing was stored: the title goes back to the name on record, while the entry keeps
    // the typed one for another try.
    frame.SetTitle(titleFor(collection.Name));
    showError(st.error());
    return;
  }
  hasChanges = false;
  if (saveButton) saveButton->setEnabled(false);
}

void CollectionForm::onCancelTapped() {
  logger::Debug("Cancel button tapped", "collectionID", collection.ID);
  if (onCancel) {
    // A copy, so the callback may replace onCancel while it runs.
    auto cb = onCancel;
    cb();
  }
}

std::unique_ptr<CollectionForm> NewCollectionForm(QWidget* parentWindow) {
  std::unique_ptr<CollectionForm> f(new CollectionForm());
  // The form lives on the heap, so this pointer stays valid in the handlers after f is returned.
  CollectionForm* self = f.get();
  f->parentWindow = parentWindow;
  f->isNewCollection = true;

  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("collectionForm"));
  f->frame.container = root;

  f->nameEntry = new widgets::ValidatingEntry();
  f->nameEntry->SetValidator([](const std::string& text) -> Status {
    if (TrimBlanks(text).empty()) return Fail("collection name is required");
    return {};
  });

  auto colorEntry = [&] {
    widgets::ColorEntryWidgetOptions o;
    o.Parent = parentWindow;
    o.OnChanged = [self](Color) { self->onFieldChanged(); };
    return widgets::NewColorEntryWidget(o);
  };
  f->colors = {colorEntry(), colorEntry(), colorEntry(), colorEntry()};

  f->saveButton = new QPushButton(QStringLiteral("Save"));
  f->saveButton->setEnabled(false);
  f->cancelButton = new QPushButton(QStringLiteral("Cancel"));
  f->cancelButton->setVisible(false);
  QObject::connect(f->saveButton, &QPushButton::clicked, root, [self] { self->onSaveTapped(); });
  QObject::connect(f->cancelButton, &QPushButton::clicked, root, [self] { self->onCancelTapped(); });

  QObject::connect(f->nameEntry, &QLineEdit::textChanged, root, [self](const QString&) {
    self->hasChanges = true;
    self->updateSaveButtonState();
    self->updateTitle();
  });

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Name:"), f->nameEntry);
  f->colors.AddRows(form);
  column->addLayout(form);
  column->addWidget(Separator());
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(f->cancelButton);
  buttons->addWidget(f->saveButton);
  column->addLayout(buttons);
  column->addStretch(1);

  // The entry is still empty and isNewCollection is true, so the first title is "New collection".
  f->frame.card = new Card(QString::fromStdString(f->getTitle()));
  f->frame.card->SetContent(content);
  auto* outer = new QVBoxLayout(root);
  outer->addWidget(f->frame.card);
  // Hidden until SetCollection shows it; the new form stays hidden until the editor shows it.
  f->cancelButton->setVisible(false);
  logger::Debug("CollectionForm created");
  return f;
}

}  // namespace quenlark::ui::collection_editor
