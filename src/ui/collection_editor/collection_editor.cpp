/*
 * Keeps the chosen collection, its stored sounds and the forms that edit them in step with the
 * collection service. Initialize reads the collections and builds the widgets; user actions then
 * come back through handlers that write to the service, read the result again and refresh the
 * views. The selection lives in the header as a name, which is looked up in the cached collections
 * whenever an ID is needed, so that cache and the selector's options are renewed before a new name
 * is selected. Sound lists are read either in place or on a worker, and both ways end in
 * applyLoadedSounds.
 */
#include "ui/collection_editor/collection_editor.h"

#include <QTabWidget>
#include <algorithm>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "config/file_system.h"
#include "core/try.h"
#include "logger/logger.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::collection_editor {

namespace {

// Half a second (500,000,000 ns), slept on the worker before it reads anything. It also gives a
// newer selection time to supersede the load.
constexpr auto kLoadingDelay = std::chrono::nanoseconds(500'000'000);
constexpr const char* kNoCollectionSelected = "no collection selected";

}  // namespace

CollectionEditor::CollectionEditor(Token, std::shared_ptr<toolkit::Application> a,
                                   std::shared_ptr<collection::CollectionService> service)
    : app(std::move(a)), collectionService(std::move(service)) {}

CollectionEditor::~CollectionEditor() {
  // Loads are stopped before the widgets go. A result posted late finds its weak pointer expired,
  // since the last shared owner is already gone when this destructor runs.
  if (soundLoads) soundLoads->Shutdown();
  // The parts' widgets call back into the parts: take the widgets down first.
  if (currentContainer) delete currentContainer.data();
}

// The editor has to be owned by a shared_ptr: loadSoundsAsync takes weak_from_this, which would be
// empty for an object held any other way, and loaded sounds would then be dropped without a trace.
std::shared_ptr<CollectionEditor> NewCollectionEditor(
    std::shared_ptr<toolkit::Application> app, std::shared_ptr<collection::CollectionService> collectionService) {
  auto e = std::make_shared<CollectionEditor>(CollectionEditor::Token{}, std::move(app), std::move(collectionService));
  // Must be set before Initialize, because buildUI already starts the first load and this flag
  // decides whether that load runs on the worker.
  e->useLoadingDelay = true;
  return e;
}

// A missing service or a failed read returns before any widget is built. buildUI relies on both:
// it asks the service for the config path and fills the selector from collections.
Status CollectionEditor::Initialize() {
  if (!collectionService) return Fail("collection service is nil");
  QUENLARK_ASSIGN_OR_RETURN(collections, collectionService->GetCollections());
  currentContainer = buildUI();
  return {};
}

// Picks the window for dialogs in this order: the one set explicitly, the first plain window, the
// first window of any kind, and nullptr without an application or windows.
QWidget* CollectionEditor::getParentWindow() const {
  if (parentWindowOverride) return parentWindowOverride.data();
  if (!app) return nullptr;
  const std::vector<QWidget*> windows = app->Windows();
  // A plain window before a dialog: the main window is the one dialogs belong over.
  for (QWidget* w : windows) {
    // The editor's own root is skipped because, until it is put into a layout, it has no parent
    // and so counts as a plain window itself.
    if (w != currentContainer.data() && w->windowType() == Qt::Window) return w;
  }
  return windows.empty() ? nullptr : windows.front();
}

// The result has at least one entry: with no collections it is just the kEmptyCollectionOption
// placeholder, which the other methods compare against to recognise that there is nothing to edit.
std::vector<std::string> CollectionEditor::getCollectionOptions() const {
  std::vector<std::string> names;
  names.reserve(collections.size());
  for (const auto& c : collections) names.push_back(c.Name);
  if (names.empty()) names.push_back(kEmptyCollectionOption);
  return names;
}

// Finds the collection by the name shown in the header; of two with the same name the first one is
// returned. The pointer leads into collections, so it must not be used after that vector is
// assigned again.
const config::Collection* CollectionEditor::getSelectedCollection() const {
  if (!header || !header->CollectionSelector()) return nullptr;
  const std::string selected = header->GetSelectedCollection();
  for (const auto& c : collections) {
    if (c.Name == selected) return &c;
  }
  return nullptr;
}

// An empty string means that the selected name matches no cached collection; the save, add and
// delete handlers turn it into an error.
std::string CollectionEditor::getSelectedCollectionID() const {
  const config::Collection* c = getSelectedCollection();
  return c ? c->ID : std::string();
}

// Call it after collections has been replaced and before selecting a name from the new list, which
// the selector does not offer until then.
void CollectionEditor::updateCollectionSelector() {
  if (!header) return;
  header->SetCollectionOptions(getCollectionOptions());
}

// With no matching collection the form keeps what it showed before.
void CollectionEditor::updateCollectionForm() {
  if (!editCollectionForm) return;
  if (const config::Collection* c = getSelectedCollection()) editCollectionForm->SetCollection(*c);
}

void CollectionEditor::updateButtonStates() {
  if (header) header->UpdateButtonStates();
}

void CollectionEditor::showLoadingState() {
  isLoading = true;
  if (editorTabs) editorTabs->ShowLoading();
}

void CollectionEditor::hideLoadingState() {
  isLoading = false;
  if (editorTabs) editorTabs->HideLoading();
}

// Has three outcomes: no real selection clears the list at once, a name without a cached
// collection leaves everything as it is, and a known collection starts a load that ends in
// applyLoadedSounds.
void CollectionEditor::loadSoundsForSelectedCollection() {
  const std::string selected = header ? header->GetSelectedCollection() : std::string();
  if (!header || !header->CollectionSelector() || selected.empty() || selected == kEmptyCollectionOption) {
    currentSounds.clear();
    if (soundListSidebar) soundListSidebar->SetSounds({});
    updateButtonStates();
    return;
  }
  const std::string id = getSelectedCollectionID();
  if (id.empty()) return;
  // Set before the load is started, since the synchronous path has already cleared it again by the
  // time it returns.
  showLoadingState();
  if (useLoadingDelay) {
    loadSoundsAsync(id);
  } else {
    loadSoundsSync(id);
  }
}

void CollectionEditor::loadSoundsAsync(const std::string& collectionID) {
  if (!soundLoads) soundLoads = std::make_unique<toolkit::BackgroundTasks>("collection editor loads");
  // The worker touches nothing of the editor: it reads and posts the result, which a newer
  // reload supersedes.
  soundLoads->Run([weak = weak_from_this(), service = collectionService,
                   collectionID](const toolkit::BackgroundTasks::Ticket& ticket) {
    std::this_thread::sleep_for(kLoadingDelay);
    // Checked after the sleep, so quick changes cost no reads: choose A, B and C within half a
    // second, and A and B wake up superseded while only C goes to the service.
    if (ticket.Superseded()) return;
    auto sounds = service->GetSounds(collectionID);
    // A failed read becomes an empty list, so that the result is still posted and the loading
    // state ends.
    std::vector<config::Sound> list = sounds ? std::move(*sounds) : std::vector<config::Sound>{};
    ticket.Post([weak, list = std::move(list)]() mutable {
      // The editor may have been destroyed between the post and this call; the lock keeps it alive
      // while the result is applied, or drops the result.
      if (auto self = weak.lock()) self->applyLoadedSounds(std::move(list));
    });
  });
}

void CollectionEditor::loadSoundsSync(const std::string& collectionID) {
  // A reload in flight would land after this one and overwrite it.
  if (soundLoads) soundLoads->Supersede();
  auto sounds = collectionService->GetSounds(collectionID);
  applyLoadedSounds(sounds ? std::move(*sounds) : std::vector<config::Sound>{});
}

// The common end of both load paths. The sounds are stored first, then the loading state is
// lifted, and the buttons are updated last, when the list is in place.
void CollectionEditor::applyLoadedSounds(std::vector<config::Sound> sounds) {
  currentSounds = std::move(sounds);
  hideLoadingState();
  if (soundListSidebar) soundListSidebar->SetSounds(currentSounds);
  updateButtonStates();
}

void CollectionEditor::resetNewCollectionForm() {
  if (newCollectionForm) newCollectionForm->SetCollection(config::Collection{});
}

// The form is emptied before it is shown, so input left from an earlier attempt does not reappear.
void CollectionEditor::showNewCollectionForm() {
  logger::Debug("Showing new collection form");
  resetNewCollectionForm();
  if (newCollectionForm) newCollectionForm->ShowCancelButton();
  if (editorTabs) editorTabs->ShowNewCollectionForm();
  logger::Debug("New collection form displayed");
}

void CollectionEditor::showSuccess(const std::string& title, const std::string& message) {
  QMessageBox* box =
      toolkit::ShowInformation(QString::fromStdString(title), QString::fromStdString(message), getParentWindow());
  lastSuccessDialog = dialogInfo{box, title, message};
}

void CollectionEditor::showError(const Error& err) {
  QMessageBox* box = toolkit::ShowError(err, getParentWindow());
  lastErrorDialog = dialogInfo{box, "Error", err.message()};
}

// The dialog gets only the name to show. The ID is looked up when the user confirms, in
// handleDeleteCollectionConfirm.
void CollectionEditor::showDeleteCollectionConfirmation() {
  if (!header || !header->CollectionSelector()) return;
  const std::string selected = header->GetSelectedCollection();
  if (selected.empty() || selected == kEmptyCollectionOption) return;
  deleteCollectionDialog = NewDeleteCollectionConfirmDialog(
      getParentWindow(), selected, [this] { handleDeleteCollectionConfirm(); }, [] {});
  deleteCollectionDialog->Show();
}

// Collects the sound IDs, deletes the collection and reads the remaining ones under one lock, then
// reports the sounds that are gone and selects another collection. Each way out hides the
// confirmation dialog.
void CollectionEditor::handleDeleteCollectionConfirm() {
  auto hide = [this] {
    if (deleteCollectionDialog) deleteCollectionDialog->Hide();
  };
  const std::string id = getSelectedCollectionID();
  if (id.empty()) {
    showError(Error(kNoCollectionSelected));
    hide();
    return;
  }
  // The sounds as stored right before the delete, read under its lock: the list read last
  // misses those added since, through the tabs or by another program.
  std::vector<std::string> soundIDs;
  // Holds a failure until the read inside the lock replaces it.
  Result<std::vector<config::Collection>> list = Fail("not read");
  Status deleted = collectionService->WithLock([&](collection::CollectionService& svc) -> Status {
    if (auto stored = svc.GetSounds(id)) {
      for (const auto& s : *stored) soundIDs.push_back(s.ID);
    } else {
      // When the stored sounds can't be read, the cached collection and the loaded list are joined
      // instead. They may overlap, as reportDeletedSounds drops repeated IDs.
      if (const config::Collection* c = getSelectedCollection()) {
        for (const auto& s : c->GetSounds()) soundIDs.push_back(s.ID);
      }
      for (const auto& s : currentSounds) soundIDs.push_back(s.ID);
    }
    QUENLARK_TRY(svc.DeleteCollection(id));
    // A failure here does not fail the lambda: the collection is already deleted, and its sounds
    // still have to be reported.
    list = svc.GetCollections();
    return {};
  });
  if (!deleted) {
    showError(deleted.error());
    hide();
    return;
  }
  // Comes before the check of list, because the sounds are gone even when the remaining
  // collections could not be read. In that case nullptr is passed and no sound is taken as kept.
  reportDeletedSounds(soundIDs, list ? &*list : nullptr);
  if (!list) {
    showError(list.error());
    hide();
    return;
  }
  collections = std::move(*list);
  updateCollectionSelector();
  // The old name is no longer among the options, so the first remaining collection takes its
  // place, or the placeholder when none is left.
  header->SetSelectedCollection(collections.empty() ? std::string(kEmptyCollectionOption) : collections.front().Name);
  loadSoundsForSelectedCollection();
  hide();
  showSuccess("Success", "Collection deleted successfully");
}

// Leaves the new-collection form, shows or hides the tabs, then fills the edit form and reloads
// the sounds for the new name.
void CollectionEditor::onCollectionSelected(const std::string& name) {
  if (editorTabs) {
    logger::Debug("Collection selection changed, hiding new collection form if visible", "selectedCollection", name);
    editorTabs->HideNewCollectionForm();
    if (name == kEmptyCollectionOption) {
      editorTabs->HideTabs();
    } else {
      editorTabs->ShowTabs();
      // If the tab at index 1 is open, the change of collection leads back to the configuration
      // tab; with another tab open the user stays there.
      if (editorTabs->TabContainer() && editorTabs->TabContainer()->currentIndex() == 1) {
        editorTabs->SelectCollectionConfigTab();
      }
    }
  }
  if (name != kEmptyCollectionOption) updateCollectionForm();
  loadSoundsForSelectedCollection();
  updateButtonStates();
}

Status CollectionEditor::onSoundListSave(const config::Sound& sound) {
  const std::string id = getSelectedCollectionID();
  if (id.empty()) return Fail(kNoCollectionSelected);
  // Whether the sound is still stored decides between an update and a create; one lock over
  // both, so that nothing changes in between.
  bool found = false;
  QUENLARK_TRY(collectionService->WithLock([&](collection::CollectionService& svc) -> Status {
    QUENLARK_ASSIGN_OR_WRAP(const auto existing, svc.GetSounds(id), "failed to check existing sounds");
    // Only the ID is compared, so a renamed sound is still an update, while one deleted elsewhere
    // in the meantime is created again.
    found = std::any_of(existing.begin(), existing.end(), [&](const config::Sound& s) { return s.ID == sound.ID; });
    QUENLARK_TRY_WRAP(found ? svc.UpdateSound(id, sound) : svc.CreateSound(id, sound), "failed to save sound");
    return {};
  }));
  // An update shows in the list's own entry; only a new sound needs the list read again.
  if (!found) loadSoundsForSelectedCollection();
  return {};
}

Status CollectionEditor::onSoundListDelete(const std::string& soundID) {
  const std::string id = getSelectedCollectionID();
  if (id.empty()) return Fail(kNoCollectionSelected);
  if (soundID.empty()) return Fail("sound ID is empty");
  QUENLARK_TRY_WRAP(collectionService->DeleteSound(id, soundID), "failed to delete sound");
  // Read after the delete, so that a copy of the same ID in another collection keeps the sound
  // from being reported as gone.
  auto remaining = collectionService->GetCollections();
  reportDeletedSounds({soundID}, remaining ? &*remaining : nullptr);
  loadSoundsForSelectedCollection();
  return {};
}

// Creates without looking for an existing ID, unlike onSoundListSave, and reloads the list so that
// the new sound appears.
Status CollectionEditor::onAddSound(const config::Sound& sound) {
  const std::string id = getSelectedCollectionID();
  if (id.empty()) return Fail(kNoCollectionSelected);
  QUENLARK_TRY_WRAP(collectionService->CreateSound(id, sound), "failed to create sound");
  loadSoundsForSelectedCollection();
  return {};
}

Status CollectionEditor::onEditSave(const config::Collection& edited) {
  logger::Debug("Saving collection", "collectionID", edited.ID, "collectionName", edited.Name);
  // The form's copy of the sounds dates from when it was filled; sounds added, changed or
  // deleted since, through the other tabs or by another program, must survive a save of the
  // name and colours. So the stored sounds are read again right before the update, under the
  // update's own lock, and written back as they are.
  Result<std::vector<config::Collection>> list = Fail("not read");
  QUENLARK_TRY(collectionService->WithLock([&](collection::CollectionService& svc) -> Status {
    config::Collection toSave = edited;
    auto stored = svc.GetCollections();
    if (!stored) {
      logger::Error("Failed to save collection", "collectionID", edited.ID, "error", stored.error());
      return std::unexpected(stored.error());
    }
    // If the ID is no longer stored, the loop changes nothing and the form's own sounds go to
    // UpdateCollection, which decides the outcome.
    for (const auto& c : *stored) {
      if (c.ID == edited.ID) {
        toSave.Sounds = c.Sounds;
        break;
      }
    }
    if (Status st = svc.UpdateCollection(toSave); !st) {
      logger::Error("Failed to save collection", "collectionID", edited.ID, "error", st.error());
      return st;
    }
    list = svc.GetCollections();
    if (!list) {
      logger::Error("Failed to refresh collections after save", "collectionID", edited.ID, "error", list.error());
      return std::unexpected(list.error());
    }
    return {};
  }));
  // list holds a value here: each path through the lambda that leaves it without one returns an
  // error, and QUENLARK_TRY has then left the method.
  collections = std::move(*list);
  updateCollectionSelector();
  // Selecting by the edited name follows a rename: after "Drums" becomes "Kit", the old name would
  // match nothing and updateCollectionForm would leave the form unchanged.
  if (header) header->SetSelectedCollection(edited.Name);
  updateCollectionForm();
  logger::Debug("Collection saved successfully", "collectionID", edited.ID, "collectionName", edited.Name);
  return {};
}

Status CollectionEditor::onCreateCollection(const config::Collection& created) {
  logger::Debug("Creating new collection", "collectionName", created.Name);
  if (Status st = collectionService->CreateCollection(created); !st) {
    logger::Error("Failed to create collection", "error", st.error());
    return st;
  }
  auto list = collectionService->GetCollections();
  if (!list) {
    logger::Error("Failed to refresh collections after creation", "error", list.error());
    return std::unexpected(list.error());
  }
  collections = std::move(*list);
  updateCollectionSelector();
  const config::Collection* found = nullptr;
  for (const auto& c : collections) {
    if (c.Name == created.Name) {
      found = &c;
      break;
    }
  }
  // The collection was created but is not in the list under that name, so there is nothing to
  // select; the call still succeeds and the form stays open.
  if (!found) return {};
  // Copied out because found points into collections, and the copies stay valid whatever the calls
  // below do to that vector.
  const std::string id = found->ID;
  const std::string name = found->Name;
  resetNewCollectionForm();
  if (editorTabs) {
    editorTabs->HideNewCollectionForm();
    // Needed for the first collection: while only the placeholder was there, the tabs were hidden.
    editorTabs->ShowTabs();
    editorTabs->SelectCollectionConfigTab();
  }
  if (header) header->SetSelectedCollection(name);
  updateCollectionForm();
  loadSoundsForSelectedCollection();
  logger::Debug("New collection created and selected", "collectionID", id, "collectionName", name);
  return {};
}

void CollectionEditor::OpenAddSound(const std::string& collectionID) {
  if (!header || !collectionService) return;
  // If the read fails, the search goes on in the collections cached earlier.
  if (auto list = collectionService->GetCollections()) {
    collections = std::move(*list);
    updateCollectionSelector();
  }
  const auto target = std::find_if(collections.begin(), collections.end(),
                                   [&](const config::Collection& c) { return c.ID == collectionID; });
  if (target == collections.end()) return;
  // The collection is selected before the tab, because onCollectionSelected can switch tabs itself
  // and would undo the choice if it ran afterwards.
  header->SetSelectedCollection(target->Name);
  if (editorTabs) editorTabs->SelectAddSoundTab();
}

// Passes on the candidates that no remaining collection holds, once each. For example, candidates
// "a", "a", "" and "b", with "b" still in another collection, give a report of just "a". A null
// remaining means the collections are unknown, and every non-empty candidate counts as gone.
void CollectionEditor::reportDeletedSounds(const std::vector<std::string>& candidates,
                                           const std::vector<config::Collection>* remaining) {
  if (!onSoundsDeleted) return;
  std::vector<std::string> gone;
  for (const auto& id : candidates) {
    if (id.empty() || std::find(gone.begin(), gone.end(), id) != gone.end()) continue;
    // A sound ID that another collection still holds names a sound that still exists.
    const bool kept = remaining && std::any_of(remaining->begin(), remaining->end(), [&](const config::Collection& c) {
                        const std::vector<config::Sound> sounds = c.GetSounds();
                        return std::any_of(sounds.begin(), sounds.end(),
                                           [&](const config::Sound& s) { return s.ID == id; });
                      });
    if (!kept) gone.push_back(id);
  }
  if (gone.empty()) return;
  logger::Debug("Sounds deleted from the configuration", "soundIDs", gone);
  // A copy is called, so the function stays alive even if the handler replaces onSoundsDeleted
  // while it runs.
  auto report = onSoundsDeleted;
  report(gone);
}

void CollectionEditor::OpenNewCollectionForm() { showNewCollectionForm(); }

void CollectionEditor::onNewFormCancel() {
  logger::Debug("New collection form cancelled");
  resetNewCollectionForm();
  if (editorTabs) editorTabs->HideNewCollectionForm();
}

// Builds the parts first, then the tabs that point to them, then the header, and finally loads the
// initial selection. The root is returned without a parent, for the caller to place.
QWidget* CollectionEditor::buildUI() {
  const std::string basePath = config::DirPath(collectionService->GetConfigFilePath());
  // Looked up once and handed to the parts, so a parent window of the caller's choice has to be
  // set before Initialize, as attachCollectionEditor does.
  QWidget* parent = getParentWindow();

  SoundListSidebarOptions so;
  so.ConfigFilePath = basePath;
  so.ParentWindow = parent;
  // The handlers here and below capture a bare this, which holds because the destructor deletes
  // the widgets before the editor's members go.
  so.OnSaveSound = [this](const config::Sound& s) { return onSoundListSave(s); };
  so.OnDeleteSound = [this](const std::string& id) { return onSoundListDelete(id); };
  soundListSidebar = NewSoundListSidebar(so);
  logger::Debug("SoundListSidebar created", "configBasePath", basePath);

  loadingIndicator = NewLoadingIndicator();
  editCollectionForm = NewCollectionForm(parent);
  newCollectionForm = NewCollectionForm(parent);
  newCollectionForm->SetCollection(config::Collection{});

  editCollectionForm->OnSave = [this](const config::Collection& c) { return onEditSave(c); };
  // The edit form never shows its Cancel; should it, it only leaves the new-collection overlay.
  editCollectionForm->SetOnCancel([this] {
    logger::Debug("Collection creation cancelled");
    if (editorTabs) editorTabs->HideNewCollectionForm();
  });
  newCollectionForm->OnSave = [this](const config::Collection& c) { return onCreateCollection(c); };
  newCollectionForm->SetOnCancel([this] { onNewFormCancel(); });

  SoundFormOptions ao;
  ao.Sound = BlankSound();
  ao.ConfigFilePath = basePath;
  ao.ParentWindow = parent;
  ao.OnSave = [this](const config::Sound& s) { return onAddSound(s); };
  ao.IsNewSound = true;
  addSoundForm = NewSoundForm(ao);

  // The tabs get plain pointers; the editor keeps ownership of the forms, the list and the
  // indicator.
  editorTabs = NewEditorTabs(editCollectionForm.get(), newCollectionForm.get(), soundListSidebar.get(),
                             addSoundForm.get(), loadingIndicator.get());

  header = NewHeader(getCollectionOptions());
  // Connected only after NewHeader has set the options, so the initial selection does not arrive
  // here. The load, the tabs and the edit form are therefore set up by hand below.
  header->OnCollectionSelected = [this](const std::string& name) { onCollectionSelected(name); };
  header->OnNewCollectionTapped = [this] { showNewCollectionForm(); };
  header->OnDeleteCollectionTapped = [this] { showDeleteCollectionConfirmation(); };

  // The root exists before the first reload so that its result has a view to land in.
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("collectionEditor"));
  auto* layout = new QVBoxLayout(root);
  layout->addWidget(header->GetContainer());
  layout->addWidget(editorTabs->GetContainer(), 1);
  currentContainer = root;

  // With the loading delay this returns at once and the sounds arrive later; without it the list
  // is filled before the tabs are shown.
  loadSoundsForSelectedCollection();

  if (header->GetSelectedCollection() == kEmptyCollectionOption) {
    editorTabs->HideTabs();
  } else {
    editorTabs->ShowTabs();
    updateCollectionForm();
  }
  updateButtonStates();
  return root;
}

}  // namespace quenlark::ui::collection_editor
