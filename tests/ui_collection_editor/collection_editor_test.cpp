/*
 * Drives the collection editor through its own widgets, as a user would, and then checks both what
 * it shows and what the configuration file holds. The fixture puts a real service over a temporary
 * file; Seed fills that file, Open builds the editor on it, and Read decodes the file again
 * without going through the service. Seeding therefore comes before Open, and a wrapped service
 * has to be installed before Open too. Several tests change the file behind the editor's back or
 * make writes fail, to see that nothing stored is lost and no false success is shown.
 */
#include "ui/collection_editor/collection_editor.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "collection/collection_service.h"
#include "config/app_config_service.h"
#include "editor_test_support.h"
#include "support/qt_screenshots.h"
#include "ui/widgets/file_upload_widget.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
namespace ts = quenlark::test_support;
using quenlark::config::Collection;
using quenlark::config::Config;
using quenlark::config::Sound;
using quenlark::Status;

namespace {

struct EditorFixture : ::testing::Test {
  // Declared first, so that the application exists before the QWidget member below is constructed
  // and is released after it.
  std::shared_ptr<quenlark::ui::toolkit::Application> app = t::App();
  EditorFixture() {
    t::App();
    path = dir.File("config.json");
    EXPECT_TRUE(ts::WriteFile(path, quenlark::config::kDefaultConfigContent));
    // The tests choose exactly these three files in the add form, by paths relative to the
    // configuration's directory.
    for (const char* f : {"sounds/kick.mp3", "sounds/hat.mp3", "sounds/clap.mp3"}) EXPECT_TRUE(t::PlaceMp3(dir.path(), f));
    service =
        std::shared_ptr<quenlark::collection::CollectionService>(quenlark::collection::NewCollectionService(path));
    window.resize(900, 700);
    // A layout created with a parent widget installs itself there and is owned by it; Open finds
    // it again through window.layout().
    new QVBoxLayout(&window);
  }
  // The order matters: open message boxes go first, then the editor, and the events it left behind
  // are run while the window and the service still exist.
  ~EditorFixture() override {
    t::CloseMessageBoxes();
    editor.reset();
    t::Drain();
  }
  // A collection with sounds labelled by the list; returns its ID.
  std::string Seed(const std::string& name, const std::vector<std::string>& labels) {
    Collection c;
    c.Name = name;
    EXPECT_TRUE(service->CreateCollection(c));
    // A new collection is added at the end, so the last one is the one just created, even when an
    // earlier one has the same name.
    std::string id = service->GetCollections()->back().ID;
    // The file path follows the label: "Kick" becomes sounds/Kick.mp3.
    for (const auto& l : labels) EXPECT_TRUE(service->CreateSound(id, t::MakeSound("", l, "sounds/" + l + ".mp3")));
    return id;
  }
  // drain: run the events that are already posted (a reload's result among them).
  void Open(bool delay = false, bool drain = true) {
    editor = ce::NewCollectionEditor(t::App(), service);
    editor->SetParentWindow(&window);
    // With the delay off, tests can look at the new sound list directly after choosing a
    // collection. The reload test turns it on to catch the loading state.
    editor->SetUseLoadingDelay(delay);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(editor->Initialize());
    // There is no container until Initialize has succeeded, so it can be put into the window only
    // now.
    window.layout()->addWidget(editor->GetContainer());
    if (drain) t::Drain();
  }
  // Reads the file itself, so the checks do not rely on anything the service or the editor
  // remembers. Content that cannot be decoded is recorded as a failure and yields an empty Config.
  Config Read() {
    auto text = ts::ReadFile(path);
    EXPECT_TRUE(text);
    auto cfg = quenlark::config::DecodeConfigJSON(*text);
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error().message());
    return cfg ? *cfg : Config{};
  }
  // Labels in stored order, so comparing them checks the order as well. at() throws if the
  // collection does not exist.
  std::vector<std::string> StoredLabels(std::size_t collection = 0) {
    std::vector<std::string> out;
    for (const auto& s : Read().Collections.at(collection).GetSounds()) out.push_back(s.Label);
    return out;
  }
  // These shortcuts follow the editor's pointers and may be used only after Open.
  ce::Header& H() { return *editor->GetHeader(); }
  ce::EditorTabs& Tabs() { return *editor->GetEditorTabs(); }
  ce::SoundListSidebar& List() { return *editor->GetSoundListSidebar(); }

  ts::TempDir dir;
  std::string path;
  std::shared_ptr<quenlark::collection::CollectionService> service;
  QWidget window;
  std::shared_ptr<ce::CollectionEditor> editor;
};

TEST_F(EditorFixture, NoCollections) {
  Open();
  // With nothing stored the header still offers one entry, a placeholder that stands for "no
  // collection".
  EXPECT_EQ(H().GetCollectionOptions(), std::vector<std::string>{"Empty / None"});
  EXPECT_EQ(H().GetSelectedCollection(), "Empty / None");
  // isHidden() tells whether the widget itself was hidden. The window is not shown in this test,
  // so isVisible() would be false for the tabs and the message alike.
  EXPECT_TRUE(Tabs().TabContainer()->isHidden());
  EXPECT_FALSE(Tabs().NoCollectionMessage()->isHidden());
  EXPECT_TRUE(List().Sounds().empty());
  EXPECT_FALSE(H().DeleteCollectionButton()->isEnabled());
}

TEST_F(EditorFixture, InitializeFailureBuildsNothing) {
  ASSERT_TRUE(ts::WriteFile(path, "{ not json"));
  // Not done through Open, which expects Initialize to succeed.
  editor = ce::NewCollectionEditor(t::App(), service);
  EXPECT_FALSE(editor->Initialize());
  EXPECT_EQ(editor->GetContainer(), nullptr);
}

TEST_F(EditorFixture, CreateFirstCollectionThenRenameAndAddSound) {
  Open();
  H().NewCollectionButton()->click();
  EXPECT_TRUE(Tabs().IsFormVisible());
  // The editor has two collection forms: this one for a new collection, and the one on the first
  // tab for the collection selected.
  ce::CollectionForm* form = editor->NewCollectionFormPart();
  EXPECT_FALSE(form->CancelButton()->isHidden());
  form->NameEntry()->setText("Drums");
  form->BackgroundColorEntry()->SetText("#102030FF");
  form->SaveButton()->click();
  t::Drain();

  Config cfg = Read();
  ASSERT_EQ(cfg.Collections.size(), 1u);
  EXPECT_EQ(cfg.Collections[0].Name, "Drums");
  EXPECT_EQ(cfg.Collections[0].BackgroundColor, "#102030FF");
  // The test enters no ID, so one must have been assigned on the way to the file.
  EXPECT_FALSE(cfg.Collections[0].ID.empty());
  // Saving selects the new collection, removes the placeholder from the options and returns to the
  // first tab.
  EXPECT_EQ(H().GetSelectedCollection(), "Drums");
  EXPECT_EQ(H().GetCollectionOptions(), std::vector<std::string>{"Drums"});
  EXPECT_FALSE(Tabs().IsFormVisible());
  EXPECT_FALSE(Tabs().TabContainer()->isHidden());
  EXPECT_EQ(Tabs().TabContainer()->currentIndex(), 0);
  EXPECT_TRUE(H().DeleteCollectionButton()->isEnabled());
  EXPECT_EQ(editor->EditCollectionForm()->NameEntry()->text().toStdString(), "Drums");
  EXPECT_EQ(form->NameEntry()->text().toStdString(), "");  // the new form is blank again

  // Rename, then add a sound straight away.
  ce::CollectionForm* edit = editor->EditCollectionForm();
  edit->NameEntry()->setText("Percussion");
  edit->SaveButton()->click();
  t::Drain();
  EXPECT_EQ(Read().Collections.at(0).Name, "Percussion");
  // The header selects by name, so a rename has to change the option and the selection together.
  EXPECT_EQ(H().GetSelectedCollection(), "Percussion");
  EXPECT_EQ(editor->LastErrorDialog().dialog, nullptr);

  Tabs().SelectAddSoundTab();
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Kick");
  add->FileEntry()->SetFile("sounds/kick.mp3");
  add->SaveButton()->click();
  // The box is looked for before the events are run: the save is finished and reported within the
  // click.
  EXPECT_NE(t::FindMessageBox("Success"), nullptr);
  t::Drain();
  EXPECT_EQ(StoredLabels(), std::vector<std::string>{"Kick"});
  EXPECT_EQ(Read().Collections[0].GetSounds()[0].File, "sounds/kick.mp3");
  EXPECT_EQ(List().Sounds().size(), 1u);
  // Saving stays on the tab for adding, ready for the next sound.
  EXPECT_EQ(Tabs().TabContainer()->currentIndex(), 2);
}

// The form was filled while the collection held Kick and Snare. If its save wrote those sounds
// back, Kick would return and Hat would be lost.
TEST_F(EditorFixture, CollectionSaveKeepsSoundsChangedSinceTheFormWasFilled) {
  const std::string id = Seed("Drums", {"Kick", "Snare"});
  Open();
  // Sounds change through the other tabs after the edit form was filled.
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Hat");
  add->FileEntry()->SetFile("sounds/hat.mp3");
  add->SaveButton()->click();
  t::CloseMessageBoxes();
  // The first sound is selected after loading, so this deletes Kick and leaves Snare and Hat.
  List().CurrentForm()->DeleteButton()->click();
  ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  ASSERT_EQ(StoredLabels(), (std::vector<std::string>{"Snare", "Hat"}));
  const auto before = Read().Collections[0].Sounds;

  editor->EditCollectionForm()->TextColorEntry()->SetText("#FFFFFFFF");
  editor->EditCollectionForm()->SaveButton()->click();
  t::Drain();
  Config cfg = Read();
  EXPECT_EQ(cfg.Collections[0].TextColor, "#FFFFFFFF");
  // Compares the complete sounds, not only the labels, with those stored just before the save.
  EXPECT_EQ(cfg.Collections[0].Sounds, before);
  EXPECT_EQ(cfg.Collections[0].ID, id);
}

// The real service, through which another program's change is made right after a read, once
// armed: as when that program saves between the editor's read of the file and its save. The
// change runs on a thread of its own, with a service of its own, and is waited for a little:
// it is done at once unless the read's lock is still held.
class ChangeAfterRead final : public quenlark::collection::CollectionService {
 public:
  // Holds plain pointers, so the wrapped service and the function must both outlive this object.
  ChangeAfterRead(quenlark::collection::CollectionService* target, std::function<void()>* armed)
      : target_(target), armed_(armed) {}

  Status CreateCollection(const Collection& c) override { return target_->CreateCollection(c); }
  Status CreateSound(const std::string& id, const Sound& s) override { return target_->CreateSound(id, s); }
  Status DeleteCollection(const std::string& id) override { return target_->DeleteCollection(id); }
  Status DeleteSound(const std::string& id, const std::string& s) override { return target_->DeleteSound(id, s); }
  // The two reads go through after(); every other call is passed straight on, so a write does not
  // set off the change.
  quenlark::Result<std::vector<Collection>> GetCollections() override { return after(target_->GetCollections()); }
  std::string GetConfigFilePath() const override { return target_->GetConfigFilePath(); }
  quenlark::Result<std::vector<Sound>> GetSounds(const std::string& id) override { return after(target_->GetSounds(id)); }
  Status UpdateCollection(const Collection& c) override { return target_->UpdateCollection(c); }
  Status UpdateSound(const std::string& id, const Sound& s) override { return target_->UpdateSound(id, s); }
  Status WithLock(const std::function<Status(quenlark::collection::CollectionService&)>& change) override {
    // The service handed to the callback is wrapped again. Otherwise reads made under the lock
    // would bypass the hook, and they are the ones this test is about. The wrapper lives only as
    // long as the callback runs.
    return target_->WithLock([&](quenlark::collection::CollectionService& locked) {
      ChangeAfterRead view(&locked, armed_);
      return change(view);
    });
  }

 private:
  template <typename R>
  R after(R read) {
    // The function is taken out before it is called, so it runs once, and a read made from inside
    // it cannot start it again.
    if (*armed_) std::exchange(*armed_, nullptr)();
    return read;
  }
  quenlark::collection::CollectionService* target_;
  std::function<void()>* armed_;
};

// Another program adds a sound between the editor's read of the stored sounds and its save of
// the collection's name: the save must not write the sounds it read over the one added.
TEST_F(EditorFixture, ACollectionSaveKeepsASoundAnotherProgramAddsMeanwhile) {
  const std::string id = Seed("Drums", {"Kick", "Snare"});
  std::function<void()> armed;
  // Keeps the real service alive: the wrapper stores only its address, and the fixture's own
  // pointer is replaced on the next line.
  auto real = service;
  service = std::make_shared<ChangeAfterRead>(real.get(), &armed);
  Open();
  std::thread other;
  std::promise<bool> added;
  std::future<bool> done = added.get_future();
  // Armed only after Open, since the reads made while the editor loads would otherwise use it up
  // before the save.
  armed = [&] {
    other = std::thread([&] {
      added.set_value(static_cast<bool>(
          quenlark::collection::NewCollectionService(path)->CreateSound(id, t::MakeSound("", "Hat", "sounds/hat.mp3"))));
    });
    // Done at once where nothing holds the file; else it waits for its turn.
    (void)done.wait_for(std::chrono::milliseconds(300));
  };
  editor->EditCollectionForm()->NameEntry()->setText("Drum kit");
  editor->EditCollectionForm()->SaveButton()->click();
  t::Drain();
  // The thread is started only by a read. If the save made none, the test would prove nothing, and
  // join() would throw.
  ASSERT_TRUE(other.joinable()) << "the save read nothing";
  // Joined before the file is read, so the other change is complete, whether it ran during the
  // save or had to wait for it.
  other.join();
  EXPECT_TRUE(done.get()) << "the other program's change failed";
  Config cfg = Read();
  EXPECT_EQ(cfg.Collections[0].Name, "Drum kit");
  // Both changes must survive: the new name from the editor and Hat from the other thread. A save
  // of the sounds read earlier would leave only Kick and Snare.
  EXPECT_EQ(StoredLabels(), (std::vector<std::string>{"Kick", "Snare", "Hat"}));
  EXPECT_EQ(H().GetSelectedCollection(), "Drum kit");
}

TEST_F(EditorFixture, EditSoundInTheList) {
  Seed("Drums", {"Kick", "Snare", "Hat"});
  Open();
  // Row 1 is Snare. The form belongs to the selected sound, so it is fetched only after the
  // selection has changed.
  List().SoundList()->setCurrentRow(1);
  t::Drain();
  ce::SoundForm* form = List().CurrentForm().get();
  form->LabelEntry()->setText("Snare 2");
  form->LoopCheckbox()->setChecked(true);
  form->SaveButton()->click();
  t::Drain();
  EXPECT_EQ(StoredLabels(), (std::vector<std::string>{"Kick", "Snare 2", "Hat"}));
  EXPECT_TRUE(Read().Collections[0].GetSounds()[1].Loop);
  // An update is not reloaded: the same sound stays selected with its row renamed.
  EXPECT_EQ(List().SelectedIndex(), 1);
  EXPECT_EQ(List().SoundList()->item(1)->text().toStdString(), "Snare 2");
}

TEST_F(EditorFixture, SaveFromTheListOfASoundGoneFromTheFileAddsIt) {
  const std::string id = Seed("Drums", {"Kick", "Snare"});
  Open();
  List().SoundList()->setCurrentRow(1);
  t::Drain();
  // Removed behind the editor's back.
  const std::string snareID = List().Sounds()[1].ID;
  ASSERT_TRUE(service->DeleteSound(id, snareID));
  ce::SoundForm* form = List().CurrentForm().get();
  form->LabelEntry()->setText("Snare again");
  form->SaveButton()->click();
  t::Drain();
  EXPECT_EQ(StoredLabels(), (std::vector<std::string>{"Kick", "Snare again"}));
  // The sound comes back under its old ID, so whatever refers to that ID still finds it.
  EXPECT_EQ(Read().Collections[0].GetSounds()[1].ID, snareID);
  // Created, so the list was read again and its first sound selected.
  EXPECT_EQ(List().SelectedIndex(), 0);
  EXPECT_EQ(List().Sounds().size(), 2u);
  EXPECT_EQ(List().SoundList()->item(1)->text().toStdString(), "Snare again");
}

TEST_F(EditorFixture, DeleteTheMiddleOfFiveSounds) {
  Seed("Drums", {"s0", "s1", "s2", "s3", "s4"});
  Open();
  // Row 2 is s2, with two sounds on either side, so removing a neighbour by mistake would show in
  // the labels.
  List().SoundList()->setCurrentRow(2);
  t::Drain();
  List().CurrentForm()->DeleteButton()->click();
  QMessageBox* box = t::FindMessageBox("Delete Sound");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Are you sure you want to delete 's2'?");
  ASSERT_TRUE(t::Press(box, "Yes"));
  EXPECT_EQ(StoredLabels(), (std::vector<std::string>{"s0", "s1", "s3", "s4"}));
  EXPECT_EQ(List().Sounds().size(), 4u);
  EXPECT_EQ(List().SoundList()->count(), 4);
  // The selection goes back to the first sound and does not move to the one that took the deleted
  // row.
  EXPECT_EQ(List().SelectedIndex(), 0);
}

TEST_F(EditorFixture, DeleteTheLastCollection) {
  Seed("Drums", {"Kick"});
  Open();
  H().DeleteCollectionButton()->click();
  ce::DeleteCollectionConfirmDialog* d = editor->DeleteCollectionDialog();
  ASSERT_NE(d, nullptr);
  // The dialog names the collection about to be deleted, so a wrong target would show before
  // anything is removed.
  EXPECT_EQ(d->MessageLabel()->text().toStdString(), "Are you sure you want to delete the collection 'Drums'?");
  d->ConfirmButton()->click();
  t::Drain();
  EXPECT_TRUE(Read().Collections.empty());
  QMessageBox* box = t::FindMessageBox("Success");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Collection deleted successfully");
  EXPECT_EQ(editor->LastSuccessDialog().title, "Success");
  // The dialog is only hidden after confirming; the pointer taken earlier is still used here.
  EXPECT_FALSE(d->Dialog()->isVisible());
  // Without collections the editor returns to the state it has on an empty file: placeholder,
  // hidden tabs, no deletion.
  EXPECT_EQ(H().GetSelectedCollection(), "Empty / None");
  EXPECT_EQ(H().GetCollectionOptions(), std::vector<std::string>{"Empty / None"});
  EXPECT_TRUE(Tabs().TabContainer()->isHidden());
  EXPECT_FALSE(H().DeleteCollectionButton()->isEnabled());
  EXPECT_TRUE(List().Sounds().empty());
}

TEST_F(EditorFixture, FailingSavesShowTheErrorAndLeaveTheFile) {
  const std::string id = Seed("Drums", {"Kick"});
  Seed("Voices", {});
  Open();
  // Another program removes the collection the editor shows.
  ASSERT_TRUE(service->DeleteCollection(id));
  // Taken after the outside change, so each comparison below shows that the failed action did not
  // write a single byte.
  const std::string bytes = *ts::ReadFile(path);

  ce::CollectionForm* edit = editor->EditCollectionForm();
  edit->NameEntry()->setText("Renamed");
  edit->SaveButton()->click();
  QMessageBox* box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Collection with ID '" + id + "' not found");
  // The typed text stays and the button can be used, so the user can try again without entering it
  // a second time.
  EXPECT_EQ(edit->NameEntry()->text().toStdString(), "Renamed");
  EXPECT_TRUE(edit->SaveButton()->isEnabled());
  EXPECT_EQ(H().GetSelectedCollection(), "Drums");
  EXPECT_EQ(*ts::ReadFile(path), bytes);
  // Closed here so that the next search for an "Error" box cannot find this one.
  t::CloseMessageBoxes();

  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Clap");
  add->FileEntry()->SetFile("sounds/clap.mp3");
  add->SaveButton()->click();
  box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Failed to create sound: ")) << box->text().toStdString();
  EXPECT_EQ(add->LabelEntry()->text().toStdString(), "Clap");
  EXPECT_EQ(*ts::ReadFile(path), bytes);
  t::CloseMessageBoxes();

  List().CurrentForm()->DeleteButton()->click();
  ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Failed to delete sound: ")) << box->text().toStdString();
  // Kick stays listed: a failed deletion must not remove the row.
  EXPECT_EQ(List().Sounds().size(), 1u);
  EXPECT_EQ(*ts::ReadFile(path), bytes);
}

TEST_F(EditorFixture, AFailedSaveLeavesTheTitleOnTheStoredName) {
  Seed("Drums", {});
  // Installed before Open, because the editor receives its service there. Writes go through until
  // failWrites is set.
  auto failing = std::make_shared<t::FailingWrites>(service);
  service = failing;
  Open();
  ce::CollectionForm* edit = editor->EditCollectionForm();
  edit->NameEntry()->setText("Renamed");
  // The title follows the typing, before anything is saved. This is why a failed save has to set
  // it back.
  ASSERT_EQ(edit->Title().toStdString(), "Renamed");
  failing->failWrites = true;
  edit->SaveButton()->click();
  ASSERT_NE(t::FindMessageBox("Error"), nullptr);
  // The title shows what is stored while the entry keeps what was typed; the two differ on purpose
  // after a failure.
  EXPECT_EQ(edit->Title().toStdString(), "Drums");
  EXPECT_EQ(edit->NameEntry()->text().toStdString(), "Renamed");
  EXPECT_TRUE(edit->SaveButton()->isEnabled());
  EXPECT_EQ(H().GetSelectedCollection(), "Drums");
  EXPECT_EQ(Read().Collections.at(0).Name, "Drums");
  // Shown only for the picture; the checks above work without a visible window.
  window.show();
  ts::KeepScreenshot(ts::Grab(&window), "collection_editor/failed_save_title");
  t::CloseMessageBoxes();
  failing->failWrites = false;
  // The same text is saved again without being retyped, now that writes succeed.
  edit->SaveButton()->click();
  EXPECT_EQ(edit->Title().toStdString(), "Renamed");
  EXPECT_EQ(H().GetSelectedCollection(), "Renamed");

  // A collection that could not be created has no name yet.
  H().NewCollectionButton()->click();
  ce::CollectionForm* created = editor->NewCollectionFormPart();
  created->NameEntry()->setText("Fresh");
  failing->failWrites = true;
  created->SaveButton()->click();
  ASSERT_NE(t::FindMessageBox("Error"), nullptr);
  EXPECT_EQ(created->Title().toStdString(), "New collection");
  EXPECT_EQ(created->NameEntry()->text().toStdString(), "Fresh");
}

TEST_F(EditorFixture, DeletesReportTheSoundsGoneFromTheConfiguration) {
  const std::string drums = Seed("Drums", {"Kick", "Hat"});
  Seed("Voices", {"Clap"});
  auto failing = std::make_shared<t::FailingWrites>(service);
  service = failing;
  Open();
  std::vector<std::vector<std::string>> reported;
  // Collects one entry for each call, so the checks see how many reports were made as well as the
  // IDs in them.
  editor->SetOnSoundsDeleted([&](const std::vector<std::string>& ids) { reported.push_back(ids); });
  // Finds an ID by label across all stored collections and returns an empty string when there is
  // none. The labels in this test are unique, so the first match is the right one.
  auto idOf = [&](const std::string& label) {
    for (const auto& c : Read().Collections) {
      for (const auto& s : c.GetSounds()) {
        if (s.Label == label) return s.ID;
      }
    }
    return std::string();
  };
  // Added after the editor read the list: deleting the collection must know it too.
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Snare");
  add->FileEntry()->SetFile("sounds/clap.mp3");
  add->SaveButton()->click();
  t::CloseMessageBoxes();
  // The IDs are looked up before anything is deleted, while the file still holds all three sounds.
  const std::string kick = idOf("Kick"), hat = idOf("Hat"), snare = idOf("Snare");
  ASSERT_FALSE(snare.empty());

  // Deletes that do not reach the file stop nothing.
  failing->failWrites = true;
  // Both kinds of deletion are tried while writes fail, first the collection and then one sound.
  // Neither may be reported, because the sounds are still in the configuration.
  H().DeleteCollectionButton()->click();
  editor->DeleteCollectionDialog()->ConfirmButton()->click();
  t::Drain();
  ASSERT_NE(t::FindMessageBox("Error"), nullptr);
  t::CloseMessageBoxes();
  ASSERT_EQ(List().Sounds().size(), 3u);
  List().CurrentForm()->DeleteButton()->click();
  ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  ASSERT_NE(t::FindMessageBox("Error"), nullptr);
  t::CloseMessageBoxes();
  EXPECT_TRUE(reported.empty());
  failing->failWrites = false;

  ASSERT_EQ(List().Sounds().at(0).ID, kick);
  List().CurrentForm()->DeleteButton()->click();
  ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  // One call with one ID: the earlier failed attempts left nothing behind that is reported now.
  EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{kick}}));

  reported.clear();
  ASSERT_EQ(H().GetSelectedCollection(), "Drums");
  H().DeleteCollectionButton()->click();
  editor->DeleteCollectionDialog()->ConfirmButton()->click();
  t::Drain();
  ASSERT_EQ(Read().Collections.size(), 1u);
  EXPECT_NE(Read().Collections[0].ID, drums);
  // Deleting the collection makes a single report with the sounds it still held. Kick was reported
  // before and is not repeated, and Clap belongs to Voices, which stays.
  EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{hat, snare}}));
}

TEST_F(EditorFixture, NoResolvableCollectionRefusesTheAdd) {
  Seed("Drums", {});
  Open();
  // A selected text that names none of the collections read.
  H().SetCollectionOptions({"Gone"});
  // Only the header is changed; the editor's own list still holds Drums. The name therefore leads
  // to no collection and there is no ID to save under.
  H().SetSelectedCollection("Gone");
  ce::SoundForm* add = editor->AddSoundForm();
  add->LabelEntry()->setText("Clap");
  add->FileEntry()->SetFile("sounds/clap.mp3");
  add->SaveButton()->click();
  QMessageBox* box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "No collection selected");
  // The sound must not end up in Drums, the only collection there is, as a fallback.
  EXPECT_TRUE(Read().Collections.at(0).GetSounds().empty());
}

TEST_F(EditorFixture, SelectingSwitchesFromSoundsTabOnly) {
  Seed("Drums", {"Kick"});
  // A real collection with the same name as the header's placeholder, stored between two ordinary
  // ones.
  Seed("Empty / None", {"x"});
  Seed("Voices", {"Ah", "Oh"});
  Open();
  Tabs().SelectSoundsTab();
  H().SetSelectedCollection("Voices");
  // Choosing a collection while the sound list is open leads back to the first tab.
  EXPECT_EQ(Tabs().TabContainer()->currentIndex(), 0);
  EXPECT_EQ(List().Sounds().size(), 2u);
  EXPECT_EQ(editor->EditCollectionForm()->NameEntry()->text().toStdString(), "Voices");
  Tabs().SelectAddSoundTab();
  H().SetSelectedCollection("Drums");
  // The tab for adding stays open, unlike the sound list, so sounds can be added to one collection
  // after another.
  EXPECT_EQ(Tabs().TabContainer()->currentIndex(), 2);
  // A collection named like the sentinel cannot be edited.
  H().SetSelectedCollection("Empty / None");
  // The name alone decides: the editor behaves as if nothing were selected, although this
  // collection exists and holds a sound.
  EXPECT_TRUE(Tabs().TabContainer()->isHidden());
  EXPECT_TRUE(List().Sounds().empty());
  EXPECT_FALSE(H().DeleteCollectionButton()->isEnabled());
  // Cancelling a new collection there shows the (empty) tabs.
  H().NewCollectionButton()->click();
  editor->NewCollectionFormPart()->CancelButton()->click();
  EXPECT_FALSE(Tabs().TabContainer()->isHidden());
  EXPECT_FALSE(Tabs().IsFormVisible());
}

TEST_F(EditorFixture, ReloadRunsOnAWorkerBehindTheOverlay) {
  Seed("Drums", {"Kick", "Snare"});
  // The reload's result reaches the UI thread as a posted event, so until events run it is
  // loading, however long a busy machine took to get here.
  Open(/*delay=*/true, /*drain=*/false);
  // Nothing has run the event loop since the reload began, so its result cannot have been applied
  // yet and the overlay has to be up.
  EXPECT_TRUE(editor->IsLoading());
  EXPECT_FALSE(editor->GetLoadingIndicator()->GetContainer()->isHidden());
  // Processes events until the result lands. With 5 ms of sleep in each of the 400 rounds, the
  // test waits at least two seconds before it gives up.
  for (int i = 0; i < 400 && editor->IsLoading(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
    QThread::msleep(5);
  }
  ASSERT_FALSE(editor->IsLoading());
  EXPECT_TRUE(editor->GetLoadingIndicator()->GetContainer()->isHidden());
  // The editor's own list and the one in the sidebar are filled by the same reload and must agree.
  EXPECT_EQ(editor->CurrentSounds().size(), 2u);
  EXPECT_EQ(List().Sounds().size(), 2u);
}

TEST_F(EditorFixture, TwinNamesAlwaysMeanTheFirst) {
  const std::string first = Seed("Same", {"a"});
  const std::string second = Seed("Same", {"b", "c"});
  Open();
  // One sound means that the first twin was opened; the second one holds two.
  EXPECT_EQ(List().Sounds().size(), 1u);
  H().DeleteCollectionButton()->click();
  editor->DeleteCollectionDialog()->ConfirmButton()->click();
  Config cfg = Read();
  ASSERT_EQ(cfg.Collections.size(), 1u);
  // The deletion hit the collection that was shown, and the twin with the same name is untouched.
  EXPECT_EQ(cfg.Collections[0].ID, second);
  EXPECT_EQ(H().GetSelectedCollection(), "Same");
  // The selected text is still "Same", yet it now stands for the other collection, so the sounds
  // have to be loaded again.
  EXPECT_EQ(List().Sounds().size(), 2u);
}

TEST_F(EditorFixture, AReloadThatCannotReadShowsAnEmptyListQuietly) {
  Seed("Drums", {"Kick"});
  Seed("Voices", {"Ah"});
  Open();
  // Broken only after Open, so the editor already knows Voices by name and only the reading of its
  // sounds can fail.
  ASSERT_TRUE(ts::WriteFile(path, "{ broken"));
  H().SetSelectedCollection("Voices");
  EXPECT_TRUE(List().Sounds().empty());
  // No sound is selected, so there is no form that could still show or save Kick.
  EXPECT_EQ(List().CurrentForm(), nullptr);
  EXPECT_EQ(t::FindMessageBox("Error"), nullptr);
}

}  // namespace
