/*
 * Drives the sound form as a user would and checks what reaches its callbacks. Make builds a form
 * over a temporary configuration folder; a test then edits fields, presses Save or Delete and
 * answers the message box, while the fixture's callbacks log what they receive. Save is enabled
 * once there is a change, a label and a file, and a file chosen in the form must also be playable
 * before OnSave is called. The message boxes do not block, so a test can find them and press their
 * buttons itself.
 */
#include "ui/collection_editor/sound_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QToolButton>
#include <filesystem>
#include <QPushButton>
#include <QWidget>

#include "editor_test_support.h"
#include "ui/widgets/color_entry_widget.h"
#include "ui/widgets/file_upload_widget.h"
#include "ui/widgets/volumen_widget.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
using quenlark::Status;
using quenlark::config::Sound;

namespace {

struct SoundFormFixture : ::testing::Test {
  std::shared_ptr<quenlark::ui::toolkit::Application> app = t::App();
  SoundFormFixture() {
    t::App();
    EXPECT_TRUE(t::PlaceMp3(dir.path(), "sounds/kick.mp3"));
  }
  // Open boxes are closed while the form that raised them still exists; then the form goes, and
  // Drain handles what that queues.
  ~SoundFormFixture() override {
    t::CloseMessageBoxes();
    form.reset();
    t::Drain();
  }
  // Replaces the form with a new one, so a test can call it once per case; saved and deleted are
  // not reset, and a loop that counts per case must clear them. ConfigFilePath receives the folder
  // against which paths such as sounds/kick.mp3 are resolved.
  void Make(const Sound& s, bool isNew, bool withDelete = true) {
    ce::SoundFormOptions o;
    o.Sound = s;
    o.ConfigFilePath = dir.path();
    o.ParentWindow = &window;
    o.OnSave = [this](const Sound& rec) -> Status {
      // The record is logged before the outcome is decided, so a save that fails shows up in saved
      // too; an empty saved means the form did not get as far as the callback.
      saved.push_back(rec);
      if (failWith.empty()) return {};
      return quenlark::Fail(failWith);
    };
    if (withDelete) {
      o.OnDelete = [this](const std::string& id) -> Status {
        deleted.push_back(id);
        return {};
      };
    }
    o.IsNewSound = isNew;
    form = ce::NewSoundForm(o);
    t::Drain();  // the volume widget's first notification
  }

  quenlark::test_support::TempDir dir;
  QWidget window;
  std::shared_ptr<ce::SoundForm> form;
  std::vector<Sound> saved;
  std::vector<std::string> deleted;
  std::string failWith;
};

TEST_F(SoundFormFixture, NewSoundFormStartsBlank) {
  Make(ce::BlankSound(), true);
  EXPECT_EQ(form->Title().toStdString(), "New sound");
  EXPECT_EQ(form->LabelEntry()->text().toStdString(), "");
  EXPECT_EQ(form->PositionEntry()->text().toStdString(), "0");
  EXPECT_EQ(form->FileEntry()->GetCurrentFile(), "");
  EXPECT_EQ(form->VolumeEntry()->Text, "0.5");
  EXPECT_EQ(form->BackgroundColorEntry()->GetColorString(), "");
  EXPECT_FALSE(form->LoopCheckbox()->isChecked());
  EXPECT_FALSE(form->MultiShootCheckbox()->isChecked());
  EXPECT_TRUE(form->LoopCheckbox()->isEnabled());
  EXPECT_TRUE(form->MultiShootCheckbox()->isEnabled());
  // Make passes OnDelete here as well, so the missing button is due to IsNewSound.
  EXPECT_EQ(form->DeleteButton(), nullptr);
  EXPECT_FALSE(form->SaveButton()->isEnabled());
  EXPECT_FALSE(form->HasChanges());
}

TEST_F(SoundFormFixture, SaveNeedsChangeLabelAndFile) {
  Make(ce::BlankSound(), true);
  form->LabelEntry()->setText("Kick");
  EXPECT_FALSE(form->SaveButton()->isEnabled());  // no file yet
  form->FileEntry()->SetFile("sounds/kick.mp3");
  EXPECT_TRUE(form->SaveButton()->isEnabled());
  form->LabelEntry()->setText("  ");
  EXPECT_FALSE(form->SaveButton()->isEnabled());
  EXPECT_EQ(form->LabelEntry()->ValidationError(), "sound label is required");
}

TEST_F(SoundFormFixture, LoopAndMultiShootExcludeEachOther) {
  Make(t::MakeSound("s1", "Kick"), false);
  QCheckBox* loop = form->LoopCheckbox();
  QCheckBox* multi = form->MultiShootCheckbox();
  struct Step {
    QCheckBox* box;
    bool tick;
    bool loopChecked, loopEnabled, multiChecked, multiEnabled;
  };
  // The steps run on one form, each starting from the state the last one left. Ticking one box
  // disables the other, and unticking it enables the other again; the second pair of rows repeats
  // this with the roles swapped.
  const Step steps[] = {
      {loop, true, true, true, false, false},
      {loop, false, false, true, false, true},
      {multi, true, false, false, true, true},
      {multi, false, false, true, false, true},
  };
  for (const auto& s : steps) {
    s.box->setChecked(s.tick);
    EXPECT_EQ(loop->isChecked(), s.loopChecked);
    EXPECT_EQ(loop->isEnabled(), s.loopEnabled);
    EXPECT_EQ(multi->isChecked(), s.multiChecked);
    EXPECT_EQ(multi->isEnabled(), s.multiEnabled);
  }
  // Both boxes are back where they began, yet the form still counts as changed: undoing an edit by
  // hand does not clear the flag.
  EXPECT_TRUE(form->HasChanges());
}

TEST_F(SoundFormFixture, RecordWithBothModesKeepsBoth) {
  Sound s = t::MakeSound("s1", "Kick");
  s.Loop = true;
  s.MultiShoot = true;
  Make(s, false);
  EXPECT_TRUE(form->LoopCheckbox()->isChecked());
  EXPECT_TRUE(form->MultiShootCheckbox()->isChecked());
  // The box is ticked and disabled at once, a state the user cannot reach by clicking; the save
  // must take its value all the same and not read disabled as off.
  EXPECT_FALSE(form->MultiShootCheckbox()->isEnabled());
  form->LabelEntry()->setText("Kick 2");
  form->SaveButton()->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].Loop);
  EXPECT_TRUE(saved[0].MultiShoot);
}

TEST_F(SoundFormFixture, StoredValuesAsSaved) {
  struct Case {
    std::string name;
    double volume;
    std::string position;
    double savedVolume;
    int64_t savedPosition;
    std::string positionError;
  };
  // Volume is saved to one decimal, so 0.73 becomes 0.7. A position that cannot be used is saved
  // as 0: "-3" is a number but negative, "3x" is not a number as a whole, and the run of nines is
  // past the int64_t maximum of about 9.2e18. Empty text also gives 0 but counts as valid.
  const Case cases[] = {
      {"two-decimal volume", 0.73, "4", 0.7, 4, ""},
      {"negative position", 0.5, "-3", 0.5, 0, "position must be 0 or positive"},
      {"not a number", 0.5, "3x", 0.5, 0, "position must be a valid integer"},
      {"empty position", 1.0, "", 1.0, 0, ""},
      {"beyond 64 bits", 0.5, "99999999999999999999", 0.5, 0, "position must be a valid integer"},
  };
  for (const auto& c : cases) {
    saved.clear();
    Sound s = t::MakeSound("s1", "Kick");
    s.Volume = c.volume;
    // A stored 7 differs from each result in the table, so a saved 0 cannot be the old value left
    // in place.
    s.Position = 7;
    s.BackgroundColor = "#11223344";
    // The record's sounds/s1.mp3 does not exist in the folder and the save still succeeds, as the
    // file check concerns a file chosen in the form.
    Make(s, false);
    form->PositionEntry()->setText(QString::fromStdString(c.position));
    EXPECT_EQ(form->PositionEntry()->ValidationError(), c.positionError) << c.name;
    // A bad position is reported but does not block saving, unlike a blank label.
    EXPECT_TRUE(form->SaveButton()->isEnabled()) << c.name;
    form->SaveButton()->click();
    ASSERT_EQ(saved.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(saved[0].Volume, c.savedVolume) << c.name;
    EXPECT_EQ(saved[0].Position, c.savedPosition) << c.name;
    EXPECT_EQ(saved[0].ID, "s1");
    EXPECT_EQ(saved[0].BackgroundColor, "#11223344") << c.name;
    t::CloseMessageBoxes();
  }
}

TEST_F(SoundFormFixture, DeleteAsksWithLabelOrThisSound) {
  struct Case {
    std::string label, question;
  };
  const Case cases[] = {{"", "Are you sure you want to delete 'this sound'?"},
                        {" Snare ", "Are you sure you want to delete ' Snare '?"}};
  for (const auto& c : cases) {
    deleted.clear();
    Make(t::MakeSound("s9", c.label), false);
    form->DeleteButton()->click();
    QMessageBox* box = t::FindMessageBox("Delete Sound");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), c.question);
    EXPECT_TRUE(t::Press(box, "No"));
    EXPECT_TRUE(deleted.empty());
    form->DeleteButton()->click();
    EXPECT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
    EXPECT_EQ(deleted, std::vector<std::string>{"s9"});
  }
}

TEST_F(SoundFormFixture, NewSoundFormIsBlankAgainAfterSave) {
  Make(ce::BlankSound(), true);
  form->LabelEntry()->setText("Kick");
  form->FileEntry()->SetFile("sounds/kick.mp3");
  form->LoopCheckbox()->setChecked(true);
  form->VolumeEntry()->SetVolume(0.9);
  t::Drain();
  form->SaveButton()->click();
  ASSERT_EQ(saved.size(), 1u);
  // The form hands over a new sound with an empty ID; giving it one is up to the code behind
  // OnSave.
  EXPECT_EQ(saved[0].ID, "");
  EXPECT_DOUBLE_EQ(saved[0].Volume, 0.9);
  QMessageBox* box = t::FindMessageBox("Success");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Sound saved successfully");
  t::Drain();
  EXPECT_EQ(form->Title().toStdString(), "New sound");
  EXPECT_EQ(form->LabelEntry()->text().toStdString(), "");
  EXPECT_EQ(form->FileEntry()->GetCurrentFile(), "");
  EXPECT_FALSE(form->LoopCheckbox()->isChecked());
  // Ticking Loop had disabled this box, so the reset has to undo that as well as the tick.
  EXPECT_TRUE(form->MultiShootCheckbox()->isEnabled());
  EXPECT_EQ(form->VolumeEntry()->Text, "0.5");
  EXPECT_FALSE(form->SaveButton()->isEnabled());
}

TEST_F(SoundFormFixture, ExistingSoundFormAfterSave) {
  Make(t::MakeSound("s1", "Kick"), false);
  form->LabelEntry()->setText(" Big kick ");
  form->SaveButton()->click();
  EXPECT_NE(t::FindMessageBox("Success"), nullptr);
  EXPECT_FALSE(form->SaveButton()->isEnabled());
  EXPECT_FALSE(form->HasChanges());
  // The title drops the blanks around the label while the record keeps them.
  EXPECT_EQ(form->Title().toStdString(), "Big kick");
  EXPECT_EQ(form->CurrentSound().Label, " Big kick ");
}

TEST_F(SoundFormFixture, FailedSaveKeepsInputAndShowsError) {
  failWith = "failed to create sound: failed to find collection: collection 'c1' not found in configuration";
  Make(ce::BlankSound(), true);
  form->LabelEntry()->setText("Kick");
  form->FileEntry()->SetFile("sounds/kick.mp3");
  form->SaveButton()->click();
  QMessageBox* box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  // The message is the Status text with its first letter raised and nothing put in front.
  EXPECT_EQ(box->text().toStdString(),
            "Failed to create sound: failed to find collection: collection 'c1' not found in configuration");
  EXPECT_EQ(form->LabelEntry()->text().toStdString(), "Kick");
  EXPECT_EQ(form->FileEntry()->GetCurrentFile(), "sounds/kick.mp3");
  EXPECT_TRUE(form->SaveButton()->isEnabled());
}

// A file the board would skip is never reported as saved, however it got into the field.
TEST_F(SoundFormFixture, ChosenFileTheBoardWouldSkipIsRefused) {
  // Three ways for a path ending in .mp3 to be unusable: a text file, no file at all, and a
  // directory.
  ASSERT_TRUE(quenlark::test_support::WriteFile(dir.File("sounds/notes.mp3"), "just some text, no audio"));
  std::filesystem::create_directories(dir.File("sounds/folder.mp3"));
  struct Case {
    const char* file;
  };
  const Case cases[] = {{"sounds/notes.mp3"}, {"sounds/missing.mp3"}, {"sounds/folder.mp3"}};
  for (const auto& c : cases) {
    Make(ce::BlankSound(), true);
    form->LabelEntry()->setText("Kick");
    form->FileEntry()->SetFile(c.file);
    form->SaveButton()->click();
    QMessageBox* box = t::FindMessageBox("Error");
    ASSERT_NE(box, nullptr) << c.file;
    EXPECT_TRUE(box->text().startsWith(QString("Cannot save sound file ") + c.file + ": "))
        << box->text().toStdString();
    EXPECT_EQ(t::FindMessageBox("Success"), nullptr) << c.file;
    EXPECT_TRUE(saved.empty()) << c.file;
    EXPECT_EQ(form->FileEntry()->GetCurrentFile(), c.file);
    // FindMessageBox goes by title, so an "Error" box left open here could be taken for the one of
    // the next case.
    t::CloseMessageBoxes();
  }
}

// Picked through the dialog, a file that does not decode never reaches the field.
TEST_F(SoundFormFixture, PickedFileThatDoesNotDecodeIsRefused) {
  // The fake file sits outside the folder the form resolves paths against; a refused pick must not
  // be copied there, which the last check confirms.
  quenlark::test_support::TempDir home;
  ASSERT_TRUE(quenlark::test_support::WriteFile(home.File("fake.mp3"), "not audio at all"));
  Make(t::MakeSound("s1", "Kick", "sounds/kick.mp3"), false);
  form->FileEntry()->UploadButton()->click();
  QFileDialog* dlg = form->FileEntry()->FileDialog();
  ASSERT_NE(dlg, nullptr);
  dlg->selectFile(QString::fromStdString(home.File("fake.mp3")));
  // QFileDialog makes accept() protected; through QDialog it is public, and being virtual it still
  // runs the file dialog's version.
  static_cast<QDialog*>(dlg)->accept();
  t::Drain();
  QMessageBox* box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Cannot use fake.mp3: not a playable MP3 file")) << box->text().toStdString();
  EXPECT_EQ(form->FileEntry()->GetCurrentFile(), "sounds/kick.mp3");
  EXPECT_FALSE(form->HasChanges());
  EXPECT_FALSE(std::filesystem::exists(dir.File("sounds/fake.mp3")));
}

TEST(SoundFormOptionsTest, NoOptionsNoForm) { EXPECT_EQ(ce::NewSoundForm(nullptr), nullptr); }

}  // namespace
