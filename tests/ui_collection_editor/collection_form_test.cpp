/*
 * Drives the collection form and the delete confirmation through their own widgets and checks
 * titles, button states, error texts and what reaches the callbacks. The fixture's save handler
 * records the collection it is handed and then answers according to failWith, so a test sets
 * failWith before it clicks Save and reads saved afterwards. Text typed into the name entry is
 * compared with the loaded collection, which decides whether Save is enabled. The dialog tests
 * need no fixture and count callback calls instead.
 */
#include "ui/collection_editor/collection_form.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "editor_test_support.h"
#include "ui/collection_editor/delete_collection_confirm_dialog.h"
#include "ui/widgets/color_entry_widget.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
using quenlark::Status;
using quenlark::config::Collection;

namespace {

// Members are destroyed in reverse order, so form goes before the window it was built on, and app
// is released last. The destructor body closes message boxes before that starts.
struct FormFixture : ::testing::Test {
  std::shared_ptr<quenlark::ui::toolkit::Application> app = t::App();
  FormFixture() {
    t::App();
    form = ce::NewCollectionForm(&window);
    // The collection is recorded before failWith is looked at, so a refused save also adds an
    // entry to saved. A default Status counts as success.
    form->OnSave = [this](const Collection& c) -> Status {
      saved.push_back(c);
      if (failWith.empty()) return {};
      return quenlark::Fail(failWith);
    };
  }
  ~FormFixture() override { t::CloseMessageBoxes(); }
  void Type(const std::string& text) { form->NameEntry()->setText(QString::fromStdString(text)); }

  QWidget window;
  std::unique_ptr<ce::CollectionForm> form;
  std::vector<Collection> saved;
  std::string failWith;
};

TEST_F(FormFixture, FreshNewForm) {
  EXPECT_EQ(form->Title().toStdString(), "New collection");
  EXPECT_TRUE(form->NameEntry()->text().isEmpty());
  EXPECT_EQ(form->BackgroundColorEntry()->GetColorString(), "");
  // isHidden is asked rather than isVisible: the window is never shown, so isVisible would be
  // false even for a button the form wants on screen.
  EXPECT_TRUE(form->CancelButton()->isHidden());
  EXPECT_FALSE(form->SaveButton()->isEnabled());
}

TEST_F(FormFixture, NameRuleDrivesTitleAndSave) {
  struct Case {
    std::string typed, title;
    bool saveEnabled;
  };
  // The cases run in order on one form. "  Drums " is trimmed to "Drums" for the title, and the
  // empty text after it must bring back the first title and disable Save again.
  const Case cases[] = {
      {"   ", "New collection", false},
      {"  Drums ", "Drums", true},
      {"", "New collection", false},
  };
  for (const auto& c : cases) {
    Type(c.typed);
    EXPECT_EQ(form->Title().toStdString(), c.title) << "'" << c.typed << "'";
    EXPECT_EQ(form->SaveButton()->isEnabled(), c.saveEnabled) << "'" << c.typed << "'";
    EXPECT_EQ(form->NameEntry()->ValidationError(), c.saveEnabled ? "" : "collection name is required");
  }
}

TEST_F(FormFixture, EditFormFallsBackToCollectionTitle) {
  Collection c;
  c.ID = "c1";
  c.Name = "Drums";
  form->SetCollection(c);
  // A blank name on a loaded collection falls back to "Collection", not to the "New collection" of
  // an empty form.
  Type(" ");
  EXPECT_EQ(form->Title().toStdString(), "Collection");
  EXPECT_FALSE(form->SaveButton()->isEnabled());
}

TEST_F(FormFixture, SaveHandsOverUntrimmedNameAndKeepsIDAndSounds) {
  Collection c;
  c.ID = "c1";
  c.Name = "Old";
  c.Sounds = std::vector<quenlark::config::Sound>{t::MakeSound("s1", "Kick")};
  form->SetCollection(c);
  EXPECT_FALSE(form->SaveButton()->isEnabled());  // loading is no change
  // The title trims the name but the save does not: " New " must arrive with both spaces.
  Type(" New ");
  form->TextColorEntry()->SetText("#FF0000FF");
  form->SaveButton()->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Name, " New ");
  EXPECT_EQ(saved[0].ID, "c1");
  EXPECT_EQ(saved[0].Sounds, c.Sounds);
  EXPECT_EQ(saved[0].TextColor, "#FF0000FF");
  EXPECT_EQ(saved[0].BackgroundColor, "");
  // A successful save makes the current values the new baseline, without the handler loading the
  // form again.
  EXPECT_FALSE(form->SaveButton()->isEnabled());
  EXPECT_FALSE(form->HasChanges());
  EXPECT_EQ(t::FindMessageBox("Success"), nullptr);  // no dialog on success
}

TEST_F(FormFixture, ColourChangeAloneEnablesSave) {
  Collection c;
  c.ID = "c1";
  c.Name = "Drums";
  form->SetCollection(c);
  form->SoundwaveColorEntry()->SetText("#00FF0080");
  EXPECT_TRUE(form->SaveButton()->isEnabled());
  Collection other = c;
  other.Name = "Other";
  // Loading another collection drops the unsaved colour and compares from the new values on.
  form->SetCollection(other);
  EXPECT_FALSE(form->SaveButton()->isEnabled());
  EXPECT_EQ(form->Title().toStdString(), "Other");
}

TEST_F(FormFixture, FailedSaveShowsCapitalisedErrorAndKeepsInput) {
  failWith = "collection with ID 'c1' not found";
  Collection c;
  c.ID = "c1";
  c.Name = "Drums";
  form->SetCollection(c);
  Type("Renamed");
  form->SaveButton()->click();
  QMessageBox* box = t::FindMessageBox("Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Collection with ID 'c1' not found");
  // Only the box text gets the capital letter; the recorded error keeps the message as the handler
  // returned it.
  EXPECT_EQ(form->LastErrorDialog().message, failWith);
  EXPECT_EQ(form->NameEntry()->text().toStdString(), "Renamed");
  EXPECT_TRUE(form->HasChanges());
  EXPECT_TRUE(form->SaveButton()->isEnabled());
}

TEST_F(FormFixture, CancelCallsBackOnlyWhenShown) {
  int cancels = 0;
  form->SetOnCancel([&] { ++cancels; });
  form->ShowCancelButton();
  EXPECT_FALSE(form->CancelButton()->isHidden());
  form->CancelButton()->click();
  EXPECT_EQ(cancels, 1);
  // Reset takes the cancel button away again, so a caller that wants it must show it anew.
  form->Reset();
  EXPECT_TRUE(form->CancelButton()->isHidden());
  EXPECT_EQ(form->Title().toStdString(), "New collection");
}

TEST(DeleteCollectionConfirmDialog, NamesTheCollectionAndCancelCloses) {
  t::App();
  QWidget window;
  int confirms = 0, cancels = 0;
  auto d = ce::NewDeleteCollectionConfirmDialog(
      &window, " Drums & Co ", [&] { ++confirms; }, [&] { ++cancels; });
  // The name goes into the question unchanged, with its outer spaces and its ampersand.
  EXPECT_EQ(d->MessageLabel()->text().toStdString(), "Are you sure you want to delete the collection ' Drums & Co '?");
  EXPECT_EQ(d->Dialog()->windowTitle().toStdString(), "Delete Collection");
  EXPECT_FALSE(d->Dialog()->isVisible());
  d->Show();
  EXPECT_TRUE(d->Dialog()->isVisible());
  d->ConfirmButton()->click();
  EXPECT_EQ(confirms, 1);
  EXPECT_TRUE(d->Dialog()->isVisible());  // the caller closes it when done
  d->CancelButton()->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(d->Dialog()->isVisible());
}

TEST(DeleteCollectionConfirmDialog, EnterCancels) {
  t::App();
  QWidget window;
  window.show();
  int confirms = 0, cancels = 0;
  auto d = ce::NewDeleteCollectionConfirmDialog(
      &window, "Drums", [&] { ++confirms; }, [&] { ++cancels; });
  d->Show();
  // Return is sent to the dialog itself, not to a button, and must take the cancel path, so a
  // stray Enter deletes nothing.
  QTest::keyClick(d->Dialog(), Qt::Key_Return);
  EXPECT_EQ(confirms, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(d->Dialog()->isVisible());
}

}  // namespace
