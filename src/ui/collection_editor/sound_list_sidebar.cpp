/*
 * Runs a list beside a form, so that the form on the right belongs to the sound in row
 * selectedIndex. A change of selection in the list goes through handleSoundSelection, which either
 * swaps the form at once or first asks about unsaved edits. The form's save and delete come back
 * through callbacks that run the owner's function first and touch the local copy only if it
 * succeeded. The vector sounds, the rows and selectedIndex describe the same state, so code that
 * changes one has to bring the others along, normally with refreshList and selectRow. A
 * selectedIndex of -1 goes with the empty state.
 */
#include "ui/collection_editor/confirm.h"
#include "ui/collection_editor/sound_list_sidebar.h"

#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include "logger/logger.h"
#include "ui/collection_editor/sound_form.h"
#include "ui/toolkit/dialogs.h"

namespace quenlark::ui::collection_editor {

namespace {

// The share that buildUI logs. The layout itself gets its quarter from the sizes 250 and 750 and
// the stretch factors 1 and 3 there, so change them together.
constexpr double kSplitOffset = 0.25;

QString RowText(const config::Sound& s) {
  // Only a label with no characters gets the substitute; one made of spaces is shown as it is.
  if (s.Label.empty()) return QStringLiteral("Unnamed Sound");
  return QString::fromStdString(s.Label);
}

}  // namespace

// The container is deleted here only while it has no parent; once placed in another widget, that
// widget owns it. The QPointer reads null if Qt has already destroyed it, which prevents a second
// delete.
SoundListSidebar::~SoundListSidebar() {
  currentForm.reset();
  if (container && !container->parent()) delete container.data();
}

void SoundListSidebar::createSidebarList() {
  logger::Debug("Creating sidebar list");
  soundList = new QListWidget();
  soundList->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only a real selection counts: Qt moves the current row by itself (to row 0 when the list takes
  // focus) without selecting anything. A selection the user emptied is put back on the sound
  // the form shows.
  QItemSelectionModel* model = soundList->selectionModel();
  // The list is the context object, so the connection ends with it.
  QObject::connect(model, &QItemSelectionModel::selectionChanged, soundList,
                   [this, model](const QItemSelection&, const QItemSelection&) {
                     const QModelIndexList rows = model->selectedIndexes();
                     if (!rows.isEmpty()) {
                       handleSoundSelection(rows.first().row());
                     } else if (selectedIndex >= 0 && !isConfirmDialogShowing) {
                       // Queued, so the row is selected again only after Qt has finished the
                       // change it is reporting. selectedIndex is read again at that time because
                       // the sounds may have been replaced or removed in between.
                       QMetaObject::invokeMethod(
                           soundList,
                           [this] {
                             if (selectedIndex >= 0) selectRow(selectedIndex);
                           },
                           Qt::QueuedConnection);
                     }
                   });
  logger::Debug("Sidebar list created");
}

// The label is made without a parent; setMainContent hands it to the layout, which gives it one.
QWidget* SoundListSidebar::createEmptyStateContainer() {
  auto* label = new QLabel(QStringLiteral("No sounds in this collection"));
  label->setObjectName(QStringLiteral("emptyState"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The layout has to exist before setMainContent is called, since that method adds to it directly.
void SoundListSidebar::createMainContentArea() {
  mainContent = new QWidget();
  mainLayout = new QVBoxLayout(mainContent);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  setMainContent(createEmptyStateContainer());
}

// Swaps the single widget in the right pane, a form or the empty label. mainChild is a QPointer,
// so a child that Qt has already destroyed is skipped instead of being removed twice.
void SoundListSidebar::setMainContent(QWidget* content) {
  if (mainChild) {
    QWidget* old = mainChild.data();
    mainLayout->removeWidget(old);
    // Deletion waits for the event loop, so without this the old widget could stay visible under
    // the new one.
    old->hide();
    // Later: the old form's own button handler may still be running.
    old->deleteLater();
  }
  mainChild = content;
  mainLayout->addWidget(content, 1);
  // A widget added to a parent that is already on screen stays hidden until it is shown
  // explicitly.
  content->show();
  mainContent->update();
}

// Needs soundList and mainContent to exist already. The splitter takes over the list and the
// scroll area, and the scroll area takes over mainContent, so deleting the container frees them
// all.
void SoundListSidebar::buildUI() {
  splitContainer = new QSplitter(Qt::Horizontal);
  splitContainer->setChildrenCollapsible(false);
  splitContainer->addWidget(soundList);
  // The form scrolls rather than squeezing its rows in a small window.
  auto* scroll = new QScrollArea();
  // Lets the content grow with the pane; otherwise it would keep its own size inside the scroll
  // area.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(mainContent);
  splitContainer->addWidget(scroll);
  // The list takes a quarter of the width, also when the tab is resized.
  splitContainer->setStretchFactor(0, 1);
  splitContainer->setStretchFactor(1, 3);
  splitContainer->setSizes({250, 750});
  soundList->setMinimumWidth(80);
  container = splitContainer;
  logger::Debug("UI built with HSplit container", "splitOffset", kSplitOffset);
}

// Rows are added or taken at the end only and then all relabelled. Going from five sounds to three
// drops rows 4 and 3 and rewrites 0 to 2, whichever sounds were removed. Set selectedIndex before
// calling, as the highlight is taken from it.
void SoundListSidebar::refreshList() {
  const QSignalBlocker block(soundList);
  const int n = static_cast<int>(sounds.size());
  while (soundList->count() > n) delete soundList->takeItem(soundList->count() - 1);
  while (soundList->count() < n) soundList->addItem(QString());
  for (int i = 0; i < n; ++i) soundList->item(i)->setText(RowText(sounds[static_cast<std::size_t>(i)]));
  if (selectedIndex >= 0 && selectedIndex < n) {
    soundList->setCurrentRow(selectedIndex);
  } else {
    soundList->clearSelection();
    soundList->setCurrentRow(-1);
  }
}

// Qt keeps the current row and the selected row apart, and the selection handler reads the
// selected one, so both are set. For an index outside the list item() gives null and nothing is
// selected.
void SoundListSidebar::selectRow(int index) {
  soundList->setCurrentRow(index);
  if (auto* item = soundList->item(index)) item->setSelected(true);
}

void SoundListSidebar::SetSounds(const std::vector<config::Sound>& list) {
  // Counted before anything else, so a save or delete whose callback ends up here sees a different
  // number when it resumes.
  ++generation;
  logger::Debug("SetSounds called", "soundsCount", list.size());
  sounds = list;
  if (!sounds.empty()) {
    selectedIndex = 0;
    refreshList();
    selectRow(0);
    showFormForSound(sounds[0]);
    logger::Debug("First sound auto-selected", "soundID", sounds[0].ID, "soundLabel", sounds[0].Label);
  } else {
    selectedIndex = -1;
    showEmptyState();
    refreshList();
    logger::Debug("No sounds to display");
  }
}

void SoundListSidebar::showEmptyState() {
  currentForm.reset();
  setMainContent(createEmptyStateContainer());
  logger::Debug("Empty state displayed");
}

// Builds a new form each time instead of refilling the old one. Neither callback carries a row:
// handleSaveSound writes to whatever selectedIndex holds at that moment, while handleDeleteSound
// looks its row up by ID. Both capture this sidebar, so it must outlive any call the form makes.
void SoundListSidebar::showFormForSound(const config::Sound& sound) {
  SoundFormOptions o;
  o.Sound = sound;
  o.ConfigFilePath = configBasePath;
  o.ParentWindow = parentWindow;
  o.OnSave = [this](const config::Sound& s) { return handleSaveSound(s); };
  o.OnDelete = [this](const std::string& id) { return handleDeleteSound(id); };
  o.IsNewSound = false;
  auto form = NewSoundForm(o);
  currentForm = form;
  setMainContent(form->GetContainer());
  logger::Debug("Form displayed for sound", "soundID", sound.ID, "soundLabel", sound.Label);
}

bool SoundListSidebar::hasUnsavedChanges() const {
  // There is no form while the empty state is shown, so nothing can be lost.
  if (!currentForm) {
    logger::Debug("No current form, no unsaved changes");
    return false;
  }
  logger::Debug("Checking for unsaved changes", "hasChanges", currentForm->HasChanges(), "soundID",
                currentForm->CurrentSound().ID);
  return currentForm->HasChanges();
}

// The list has already moved its highlight when this runs, but selectedIndex still names the sound
// in the form. With edits in row 0 and a click on row 2, pendingSelectionIndex becomes 2 and
// selectedIndex stays 0 until the answer: yes opens sound 2, no puts the highlight back on row 0.
void SoundListSidebar::handleSoundSelection(int index) {
  if (index < 0 || index >= static_cast<int>(sounds.size())) {
    logger::Warn("Invalid sound selection index", "index", index, "soundsCount", sounds.size());
    return;
  }
  // Ends the loop that selectRow would otherwise start, since highlighting a row reports back to
  // this method.
  if (index == selectedIndex) {
    logger::Debug("Same sound selected, no change needed", "index", index);
    return;
  }
  if (!hasUnsavedChanges()) {
    performSelectionChange(index);
    return;
  }
  if (isConfirmDialogShowing) {
    logger::Debug("Confirm dialog already showing, ignoring selection");
    return;
  }
  logger::Warn("Attempted to switch sound with unsaved changes", "currentIndex", selectedIndex, "requestedIndex",
               index);
  pendingSelectionIndex = index;
  isConfirmDialogShowing = true;
  const QString message =
      QStringLiteral("You have unsaved changes. Do you want to discard them and switch to another sound?");
  // The answer may arrive after the tab's widgets are gone. The callback tests this pointer before
  // it touches any member.
  QPointer<QWidget> alive = container.data();
  QMessageBox* box = ShowDestructiveConfirm(
      QStringLiteral("Unsaved Changes"), message,
      [this, alive](bool yes) {
        if (!alive) return;
        isConfirmDialogShowing = false;
        if (yes) {
          proceedWithSelection(pendingSelectionIndex);
        } else {
          revertSelection();
          pendingSelectionIndex = -1;
        }
      },
      parentWindow);
  lastConfirmDialog = dialogInfo{box, "Unsaved Changes", message.toStdString()};
}

void SoundListSidebar::performSelectionChange(int index) {
  // Checked again because a pending index may be older than the list: if row 4 was waiting and
  // SetSounds then brought three sounds, the index no longer fits.
  if (index < 0 || index >= static_cast<int>(sounds.size())) {
    logger::Warn("Invalid selection index", "index", index, "maxIndex", static_cast<int>(sounds.size()) - 1);
    return;
  }
  // Must come before selectRow, whose report has to find the index equal and stop there.
  selectedIndex = index;
  showFormForSound(sounds[static_cast<std::size_t>(index)]);
  selectRow(index);
  logger::Debug("Selection changed", "soundID", sounds[static_cast<std::size_t>(index)].ID, "index", index);
}

void SoundListSidebar::proceedWithSelection(int index) {
  performSelectionChange(index);
  pendingSelectionIndex = -1;
  if (index >= 0 && index < static_cast<int>(sounds.size())) {
    logger::Debug("Proceeded with selection change to sound", "soundID", sounds[static_cast<std::size_t>(index)].ID,
                  "index", index, "unsavedChangesDiscarded", true);
  }
}

void SoundListSidebar::revertSelection() {
  // The confirm flag is already cleared here, so emptying the selection also makes the handler
  // queue a selectRow of its own. That one later lands on whatever selectedIndex then holds.
  soundList->clearSelection();
  if (selectedIndex >= 0) selectRow(selectedIndex);
  logger::Debug("Selection change cancelled, staying on current sound", "currentIndex", selectedIndex);
}

// A failure returns before the local copy changes, so the list keeps the old record and the form
// receives the error. On success the record replaces sounds[selectedIndex] and its row text is
// refreshed, while the form stays open as it is.
Status SoundListSidebar::handleSaveSound(const config::Sound& sound) {
  logger::Debug("Save sound handler called", "soundID", sound.ID, "soundLabel", sound.Label);
  if (!onSaveSound) {
    logger::Warn("OnSaveSound callback is nil");
    return {};
  }
  const uint64_t before = generation;
  if (Status st = onSaveSound(sound); !st) {
    logger::Error("Failed to save sound", "soundID", sound.ID, "error", st.error());
    return st;
  }
  // A reload that arrived during the save already shows what is stored; patching its entry
  // would put this record in another sound's place.
  if (generation == before && selectedIndex >= 0 && selectedIndex < static_cast<int>(sounds.size())) {
    sounds[static_cast<std::size_t>(selectedIndex)] = sound;
    refreshList();
    logger::Debug("Sound updated in sidebar", "soundID", sound.ID, "selectedIndex", selectedIndex);
  }
  logger::Debug("Sound saved successfully", "soundID", sound.ID);
  return {};
}

Status SoundListSidebar::handleDeleteSound(const std::string& soundID) {
  logger::Debug("Delete sound handler called", "soundID", soundID);
  if (!onDeleteSound) {
    logger::Warn("OnDeleteSound callback is nil");
    return {};
  }
  const uint64_t before = generation;
  if (Status st = onDeleteSound(soundID); !st) {
    logger::Error("Failed to delete sound", "soundID", soundID, "error", st.error());
    return st;
  }
  if (generation != before) {
    // The list was reloaded from the file meanwhile and already lacks the sound.
    logger::Debug("Sound deleted successfully", "soundID", soundID, "remainingSounds", sounds.size());
    return {};
  }
  // Stays -1 when no ID matches; with duplicate IDs the first one is taken.
  int removed = -1;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (sounds[i].ID == soundID) {
      removed = static_cast<int>(i);
      break;
    }
  }
  if (removed < 0) {
    logger::Warn("Sound not found in list for deletion", "soundID", soundID);
    return {};
  }
  sounds.erase(sounds.begin() + removed);
  if (!sounds.empty()) {
    // Keeps the same sound selected when another one goes. With row 2 selected, removing row 0
    // gives 1 and removing row 3 leaves 2; removing row 2 itself selects row 0.
    int next = selectedIndex;
    if (removed < selectedIndex) {
      next = selectedIndex - 1;
    } else if (removed == selectedIndex) {
      next = 0;
    }
    if (next >= static_cast<int>(sounds.size())) next = static_cast<int>(sounds.size()) - 1;
    // A selectedIndex of -1 passes through the branches above unchanged and becomes row 0 here.
    if (next < 0) next = 0;
    selectedIndex = next;
    refreshList();
    selectRow(next);
    showFormForSound(sounds[static_cast<std::size_t>(next)]);
    logger::Debug("First sound auto-selected after deletion", "selectedIndex", next, "soundID",
                  sounds[static_cast<std::size_t>(next)].ID);
  } else {
    selectedIndex = -1;
    showEmptyState();
    refreshList();
    logger::Debug("No sounds remaining, showing empty state");
  }
  logger::Debug("Sound deleted successfully", "soundID", soundID, "remainingSounds", sounds.size());
  return {};
}

std::unique_ptr<SoundListSidebar> NewSoundListSidebar(const SoundListSidebarOptions* options) {
  if (!options) {
    logger::Error("SoundListSidebarOptions cannot be nil");
    return nullptr;
  }
  // The constructor is private and open only to this friend, so std::make_unique could not call
  // it.
  std::unique_ptr<SoundListSidebar> s(new SoundListSidebar());
  s->selectedIndex = -1;
  s->pendingSelectionIndex = -1;
  s->configBasePath = options->ConfigFilePath;
  s->parentWindow = options->ParentWindow;
  s->onSaveSound = options->OnSaveSound;
  s->onDeleteSound = options->OnDeleteSound;
  // The order matters: buildUI places the widgets that the two calls before it create. The sidebar
  // starts in the empty state until SetSounds is called.
  s->createSidebarList();
  s->createMainContentArea();
  s->buildUI();
  logger::Debug("SoundListSidebar initialized", "configBasePath", s->configBasePath, "hasParentWindow",
                s->parentWindow != nullptr, "hasOnSaveSound", static_cast<bool>(s->onSaveSound), "hasOnDeleteSound",
                static_cast<bool>(s->onDeleteSound), "selectedIndex", s->selectedIndex, "soundsCount", s->sounds.size(),
                "hasSoundList", s->soundList != nullptr, "hasMainContent", s->mainContent != nullptr, "hasContainer",
                static_cast<bool>(s->container));
  return s;
}

}  // namespace quenlark::ui::collection_editor
