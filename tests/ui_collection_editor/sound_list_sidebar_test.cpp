/*
 * Checks the sidebar that pairs a list of sounds with the form of the selected one. SetSounds
 * fills the list and opens the first sound; a later selection replaces the form, after a question
 * if there are unsaved edits, and a save or delete in the form goes to the callbacks and then
 * updates the list. Through all this the selected index, the list row and the form must agree on
 * one sound. The helpers drain the event loop after a click, so the checks see a settled state.
 */
#include "ui/collection_editor/sound_list_sidebar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <functional>
#include <QPushButton>
#include <QSplitter>

#include "editor_test_support.h"
#include "ui/collection_editor/sound_form.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;
using quenlark::Status;
using quenlark::config::Sound;

namespace {

struct SidebarFixture : ::testing::Test {
  std::shared_ptr<quenlark::ui::toolkit::Application> app = t::App();
  SidebarFixture() {
    t::App();
    ce::SoundListSidebarOptions o;
    // No file is placed under this folder; the sound saved below keeps the file it came with,
    // which is not checked.
    o.ConfigFilePath = "/cfg";
    o.ParentWindow = &window;
    o.OnSaveSound = [this](const Sound& s) -> Status {
      saved.push_back(s);
      return {};
    };
    o.OnDeleteSound = [this](const std::string& id) -> Status {
      deleted.push_back(id);
      return {};
    };
    sidebar = ce::NewSoundListSidebar(o);
  }
  ~SidebarFixture() override {
    t::CloseMessageBoxes();
    sidebar.reset();
    t::Drain();
  }
  std::vector<Sound> Five() {
    std::vector<Sound> v;
    for (int i = 0; i < 5; ++i) v.push_back(t::MakeSound("s" + std::to_string(i), "Sound " + std::to_string(i)));
    return v;
  }
  QString Row(int i) { return sidebar->SoundList()->item(i)->text(); }
  // setCurrentRow() selects the row as well as making it current, and the selection is what the
  // sidebar reacts to.
  void Click(int row) {
    sidebar->SoundList()->setCurrentRow(row);
    t::Drain();
  }
  bool ShowsEmptyState() {
    auto* label = sidebar->MainContent()->findChild<QLabel*>("emptyState");
    return label && !label->isHidden() && label->text() == "No sounds in this collection";
  }
  // Needs a selected sound, as CurrentForm() is null without one.
  void DeleteCurrent() {
    sidebar->CurrentForm()->DeleteButton()->click();
    ASSERT_TRUE(t::Press(t::FindMessageBox("Delete Sound"), "Yes"));
  }

  QWidget window;
  std::unique_ptr<ce::SoundListSidebar> sidebar;
  std::vector<Sound> saved;
  std::vector<std::string> deleted;
};

TEST_F(SidebarFixture, EmptyListShowsEmptyState) {
  EXPECT_TRUE(ShowsEmptyState());
  sidebar->SetSounds({});
  t::Drain();
  EXPECT_TRUE(ShowsEmptyState());
  EXPECT_EQ(sidebar->CurrentForm(), nullptr);
  EXPECT_EQ(sidebar->SelectedIndex(), -1);
}

TEST_F(SidebarFixture, QuarterSplit) {
  sidebar->GetContainer()->resize(800, 400);
  sidebar->GetContainer()->show();
  t::Drain();
  const QList<int> sizes = sidebar->SplitContainer()->sizes();
  ASSERT_EQ(sizes.size(), 2);
  // The share is taken of the two panes without the handle: of 800 pixels the list gets about 200,
  // and 22 to 28 percent passes.
  EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.25, 0.03);
  sidebar->GetContainer()->hide();
}

TEST_F(SidebarFixture, FirstSoundSelectedAndUnnamedRows) {
  sidebar->SetSounds({t::MakeSound("a", "Kick"), t::MakeSound("b", ""), t::MakeSound("c", "  ")});
  EXPECT_EQ(sidebar->SelectedIndex(), 0);
  EXPECT_EQ(sidebar->SoundList()->currentRow(), 0);
  ASSERT_NE(sidebar->CurrentForm(), nullptr);
  EXPECT_EQ(sidebar->CurrentForm()->CurrentSound().ID, "a");
  // Only the empty label gets the placeholder; the one made of blanks is shown as it is.
  EXPECT_EQ(Row(1).toStdString(), "Unnamed Sound");
  EXPECT_EQ(Row(2).toStdString(), "  ");
}

TEST_F(SidebarFixture, SavingRenamesTheRowAtOnce) {
  sidebar->SetSounds({t::MakeSound("a", "Kick"), t::MakeSound("b", "")});
  Click(1);
  ASSERT_EQ(sidebar->CurrentForm()->CurrentSound().ID, "b");
  sidebar->CurrentForm()->LabelEntry()->setText("Snare");
  sidebar->CurrentForm()->SaveButton()->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].ID, "b");
  // Read without a Drain in between: the row has to be renamed by the time the click returns.
  EXPECT_EQ(Row(1).toStdString(), "Snare");
  EXPECT_EQ(sidebar->Sounds()[1].Label, "Snare");
  EXPECT_EQ(sidebar->SelectedIndex(), 1);
}

TEST_F(SidebarFixture, SelectionAfterDelete) {
  struct Case {
    int removed, expected;
  };
  // With the fourth of five selected: an earlier sound keeps the same one selected, the
  // selected one goes back to the first, a later one leaves the index.
  const Case cases[] = {{1, 2}, {3, 0}, {4, 3}};
  for (const auto& c : cases) {
    sidebar->SetSounds(Five());
    Click(3);
    ASSERT_EQ(sidebar->SelectedIndex(), 3);
    // The sound the form should show afterwards. Removing s1 moves s3 from index 3 to 2, removing
    // s3 itself leads to s0, and removing s4 shifts nothing before it, so s3 stays at 3.
    const std::string stays = c.removed == 1 ? "s3" : c.removed == 3 ? "s0" : "s3";
    // Called directly to skip the question and to remove sounds other than the one whose form is
    // open.
    ASSERT_TRUE(sidebar->handleDeleteSound("s" + std::to_string(c.removed)));
    EXPECT_EQ(sidebar->SelectedIndex(), c.expected) << c.removed;
    EXPECT_EQ(sidebar->SoundList()->currentRow(), c.expected) << c.removed;
    EXPECT_EQ(sidebar->CurrentForm()->CurrentSound().ID, stays) << c.removed;
    EXPECT_EQ(sidebar->Sounds().size(), 4u);
  }
  // Through the form of the selected sound.
  sidebar->SetSounds(Five());
  Click(2);
  DeleteCurrent();
  // Only the last id counts, since the loop above may have logged some already.
  EXPECT_EQ(deleted.back(), "s2");
  EXPECT_EQ(sidebar->SelectedIndex(), 0);
}

TEST_F(SidebarFixture, DeletingTheOnlySoundShowsEmptyState) {
  sidebar->SetSounds({t::MakeSound("a", "Kick")});
  DeleteCurrent();
  EXPECT_EQ(deleted, std::vector<std::string>{"a"});
  EXPECT_EQ(sidebar->SelectedIndex(), -1);
  t::Drain();
  EXPECT_TRUE(ShowsEmptyState());
  EXPECT_EQ(sidebar->SoundList()->count(), 0);
}

TEST_F(SidebarFixture, UnsavedChangesQuestion) {
  sidebar->SetSounds(Five());
  Click(0);  // the selected row again: nothing
  EXPECT_EQ(t::FindMessageBox("Unsaved Changes"), nullptr);
  sidebar->CurrentForm()->LabelEntry()->setText("Edited");
  Click(2);
  QMessageBox* box = t::FindMessageBox("Unsaved Changes");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(),
            "You have unsaved changes. Do you want to discard them and switch to another sound?");
  EXPECT_EQ(sidebar->PendingSelectionIndex(), 2);
  Click(4);  // ignored while asking
  EXPECT_EQ(sidebar->PendingSelectionIndex(), 2);
  // Refusing must also undo the clicks: the list goes back to row 0, where the form stayed, and
  // the pending index returns to -1, meaning that no switch is waiting.
  ASSERT_TRUE(t::Press(box, "No"));
  EXPECT_EQ(sidebar->SelectedIndex(), 0);
  EXPECT_EQ(sidebar->SoundList()->currentRow(), 0);
  EXPECT_EQ(sidebar->CurrentForm()->LabelEntry()->text().toStdString(), "Edited");
  EXPECT_EQ(sidebar->PendingSelectionIndex(), -1);

  // The refusal kept the edit, so leaving the sound asks again.
  Click(3);
  ASSERT_TRUE(t::Press(t::FindMessageBox("Unsaved Changes"), "Yes"));
  EXPECT_EQ(sidebar->SelectedIndex(), 3);
  EXPECT_EQ(sidebar->CurrentForm()->CurrentSound().ID, "s3");
  EXPECT_FALSE(sidebar->CurrentForm()->HasChanges());
  EXPECT_EQ(sidebar->Sounds()[0].Label, "Sound 0");  // the edits are gone
}

TEST_F(SidebarFixture, ReloadDropsEditsWithoutAsking) {
  sidebar->SetSounds(Five());
  sidebar->CurrentForm()->LabelEntry()->setText("Edited");
  sidebar->SetSounds(Five());
  EXPECT_EQ(t::FindMessageBox("Unsaved Changes"), nullptr);
  EXPECT_FALSE(sidebar->CurrentForm()->HasChanges());
}

TEST(SoundListSidebarOptionsTest, NoOptionsNoList) { EXPECT_EQ(ce::NewSoundListSidebar(nullptr), nullptr); }

}  // namespace

namespace {

// Enter in a question that deletes or discards takes the safe answer.
TEST_F(SidebarFixture, EnterInADestructiveQuestionLosesNothing) {
  sidebar->SetSounds(Five());
  window.show();
  struct Case {
    const char* title;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"Delete Sound", [&] { sidebar->CurrentForm()->DeleteButton()->click(); }},
      {"Unsaved Changes",
       [&] {
         sidebar->CurrentForm()->LabelEntry()->setText("Edited");
         Click(2);
       }},
  };
  for (const auto& c : cases) {
    c.ask();
    QMessageBox* box = t::FindMessageBox(c.title);
    ASSERT_NE(box, nullptr) << c.title;
    // Enter presses a dialog's default button, so "No" has to be that button; without a default
    // set, the answer would depend on the one Qt picks.
    ASSERT_NE(box->defaultButton(), nullptr) << c.title;
    EXPECT_EQ(box->defaultButton()->text(), "No") << c.title;
    QTest::keyClick(box, Qt::Key_Return);
    t::Drain();
    // Proves that the key answered the question; with the box still open, the checks below would
    // pass for nothing.
    EXPECT_EQ(t::FindMessageBox(c.title), nullptr) << c.title;
  }
  // The empty log covers the first question; the index and the kept text cover the second.
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(sidebar->SelectedIndex(), 0);
  EXPECT_EQ(sidebar->CurrentForm()->LabelEntry()->text().toStdString(), "Edited");
}

// Qt makes a row current by itself (row 0 when the list takes focus) without selecting it;
// only a selection moves the form.
TEST_F(SidebarFixture, CurrentRowWithoutSelectionIsNotAChoice) {
  sidebar->SetSounds(Five());
  QListWidget* list = sidebar->SoundList();
  Click(3);
  ASSERT_EQ(sidebar->SelectedIndex(), 3);
  // NoUpdate moves the current index to row 1 and leaves the selection on row 3, which Click
  // cannot do.
  list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
  t::Drain();
  EXPECT_EQ(sidebar->SelectedIndex(), 3);
  EXPECT_EQ(sidebar->CurrentForm()->CurrentSound().ID, "s3");

  // A selection the user emptied comes back on the sound the form shows.
  list->clearSelection();
  t::Drain();
  // Row 3 and not row 1, which was made current above: the selection is restored from the sound in
  // the form.
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->row(list->selectedItems().first()), 3);
}

}  // namespace

namespace {

// A long label must not widen the form past the view: "Save sound" and "Delete sound" stay in
// sight, with no sideways scrolling.
TEST_F(SidebarFixture, LongLabelKeepsTheButtonsInView) {
  // A run of wide letters without a blank gives the title no word boundary to wrap at.
  const std::string label(70, 'W');
  sidebar->SetSounds({t::MakeSound("s1", label)});
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(sidebar->GetContainer());
  window.resize(800, 600);
  window.show();
  t::Drain();
  // QListWidget scrolls too but is not a QScrollArea, so the list is not what this finds.
  auto* scroll = sidebar->GetContainer()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  for (QPushButton* b : {sidebar->CurrentForm()->SaveButton(), sidebar->CurrentForm()->DeleteButton()}) {
    // The button's rectangle in viewport coordinates; contains() then demands that it lie inside
    // in whole, not just in part.
    const QRect inView(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << b->text().toStdString();
  }
  // Title() still returns the full text, so fitting the width must not shorten the value itself.
  EXPECT_EQ(sidebar->CurrentForm()->Title().toStdString(), label);
}

}  // namespace
