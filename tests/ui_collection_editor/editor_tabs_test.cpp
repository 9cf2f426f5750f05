/*
 * Checks how the editor's tab container switches between three views that exclude each other: the
 * tabs, the message for no collection, and the form for a new one. The fixture builds the five
 * parts and lends them to the tabs as raw pointers; each test then drives the tabs and reads
 * widget state back. One test stays off screen, the other shows the widget to check that the
 * loading overlay really covers it.
 */
#include "ui/collection_editor/editor_tabs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>

#include "editor_test_support.h"
#include "ui/collection_editor/collection_form.h"
#include "ui/collection_editor/loading_indicator.h"
#include "ui/collection_editor/sound_form.h"
#include "ui/collection_editor/sound_list_sidebar.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;

namespace {

struct TabsFixture : ::testing::Test {
  std::shared_ptr<quenlark::ui::toolkit::Application> app = t::App();
  TabsFixture() {
    t::App();
    edit = ce::NewCollectionForm(&window);
    fresh = ce::NewCollectionForm(&window);
    ce::SoundListSidebarOptions so;
    list = ce::NewSoundListSidebar(so);
    ce::SoundFormOptions ao;
    ao.Sound = ce::BlankSound();
    ao.IsNewSound = true;
    add = ce::NewSoundForm(ao);
    loading = ce::NewLoadingIndicator();
    tabs = ce::NewEditorTabs(edit.get(), fresh.get(), list.get(), add.get(), loading.get());
  }
  // The tabs hold borrowed pointers to the other members, so they go first; Drain then runs
  // pending events while the parts and the window are still alive.
  ~TabsFixture() override {
    tabs.reset();
    t::Drain();
  }
  QWidget window;
  std::unique_ptr<ce::CollectionForm> edit, fresh;
  std::unique_ptr<ce::SoundListSidebar> list;
  std::shared_ptr<ce::SoundForm> add;
  std::unique_ptr<ce::LoadingIndicator> loading;
  std::unique_ptr<ce::EditorTabs> tabs;
};

TEST_F(TabsFixture, ThreeTabsAndStates) {
  QTabWidget* tw = tabs->TabContainer();
  ASSERT_EQ(tw->count(), 3);
  EXPECT_EQ(tw->tabText(0).toStdString(), "Collection Config");
  EXPECT_EQ(tw->tabText(1).toStdString(), "Sounds");
  EXPECT_EQ(tw->tabText(2).toStdString(), "Add sound");
  EXPECT_EQ(tw->currentIndex(), 0);
  // isHidden() reads a widget's own hide flag, so it tells the views apart although this test does
  // not show the root; isVisible() would be false for them all.
  EXPECT_TRUE(tabs->NoCollectionMessage()->isHidden());
  EXPECT_EQ(tabs->NoCollectionMessage()->text().toStdString(), "Please select a collection to edit");
  EXPECT_TRUE(tabs->FormContainer()->isHidden());

  tabs->HideTabs();
  EXPECT_TRUE(tw->isHidden());
  EXPECT_FALSE(tabs->NoCollectionMessage()->isHidden());
  tabs->ShowNewCollectionForm();
  EXPECT_TRUE(tabs->IsFormVisible());
  EXPECT_TRUE(tw->isHidden());
  EXPECT_TRUE(tabs->NoCollectionMessage()->isHidden());
  EXPECT_FALSE(tabs->FormContainer()->isHidden());
  tabs->HideNewCollectionForm();  // back to the tabs even after HideTabs
  EXPECT_FALSE(tw->isHidden());
  EXPECT_TRUE(tabs->NoCollectionMessage()->isHidden());
  EXPECT_TRUE(tabs->FormContainer()->isHidden());
  EXPECT_FALSE(tabs->IsFormVisible());

  tabs->SelectAddSoundTab();
  EXPECT_EQ(tw->currentIndex(), 2);
  tabs->SelectSoundsTab();
  EXPECT_EQ(tw->currentIndex(), 1);
}

TEST_F(TabsFixture, LoadingOverlayCoversTheForm) {
  QWidget* root = tabs->GetContainer();
  root->resize(600, 400);
  root->show();
  tabs->ShowNewCollectionForm();
  tabs->ShowLoading();
  t::Drain();
  QWidget* overlay = loading->GetContainer();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), root->rect());
  // A child widget paints no background by default, so without this flag the form would show
  // through the overlay.
  EXPECT_TRUE(overlay->autoFillBackground());
  EXPECT_EQ(root->childAt(root->rect().center())->window(), root->window());
  QWidget* hit = root->childAt(10, 10);
  ASSERT_NE(hit, nullptr);
  // childAt() returns the deepest child at the point, which may be the overlay or something inside
  // it; anything else would mean the form lies on top.
  EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit));
  auto* label = overlay->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), "Loading collection...");
  tabs->HideLoading();
  EXPECT_TRUE(overlay->isHidden());
  root->hide();
}

}  // namespace
