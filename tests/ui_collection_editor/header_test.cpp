/*
 * Checks the header's collection selector: its options, the selected name, the report to
 * OnCollectionSelected and the state of the Delete button. Options and selection are kept apart,
 * so replacing the options leaves the selection as it was, and a name that is not an option is
 * reported without being selected.
 */
#include "ui/collection_editor/header.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "editor_test_support.h"

namespace ce = quenlark::ui::collection_editor;
namespace t = quenlark::ui::collection_editor::testing;

namespace {

TEST(Header, NoNamesGiveTheSentinelSelected) {
  t::App();
  auto h = ce::NewHeader({});
  EXPECT_EQ(h->GetCollectionOptions(), std::vector<std::string>{"Empty / None"});
  EXPECT_EQ(h->GetSelectedCollection(), "Empty / None");
  EXPECT_EQ(h->CollectionSelector()->currentText().toStdString(), "Empty / None");
  EXPECT_EQ(h->CollectionSelector()->placeholderText().toStdString(), "(Select one)");
  // The sentinel is an entry with text, yet it must not count as a collection that can be deleted.
  h->UpdateButtonStates();
  EXPECT_FALSE(h->DeleteCollectionButton()->isEnabled());
  EXPECT_TRUE(h->NewCollectionButton()->isEnabled());
}

TEST(Header, SetSelectedCollectionReportsOnceEvenWhenNotAnOption) {
  t::App();
  auto h = ce::NewHeader({"Drums", "Voices"});
  std::vector<std::string> reported;
  h->OnCollectionSelected = [&](const std::string& n) { reported.push_back(n); };
  h->SetSelectedCollection("Voices");
  EXPECT_EQ(h->GetSelectedCollection(), "Voices");
  h->SetSelectedCollection("Missing");
  EXPECT_EQ(h->GetSelectedCollection(), "Voices");
  EXPECT_EQ(reported, (std::vector<std::string>{"Voices", "Missing"}));
}

TEST(Header, OptionsReplacedWithoutTouchingTheSelection) {
  t::App();
  auto h = ce::NewHeader({"Drums"});
  h->SetCollectionOptions({});
  EXPECT_EQ(h->GetCollectionOptions(), std::vector<std::string>{"Empty / None"});
  EXPECT_EQ(h->GetSelectedCollection(), "Drums");
  h->UpdateButtonStates();  // a real text, although no longer an option
  EXPECT_TRUE(h->DeleteCollectionButton()->isEnabled());
}

TEST(Header, UserChoiceReachesTheHandler) {
  t::App();
  auto h = ce::NewHeader({"Drums", "Voices"});
  std::vector<std::string> reported;
  h->OnCollectionSelected = [&](const std::string& n) { reported.push_back(n); };
  // Qt emits activated() for a choice by the user, not for setCurrentIndex(), so the test emits it
  // itself. Index 1 is "Voices", which shows that no sentinel row precedes real names.
  emit h->CollectionSelector()->activated(1);
  EXPECT_EQ(reported, std::vector<std::string>{"Voices"});
  EXPECT_EQ(h->GetSelectedCollection(), "Voices");
}

}  // namespace
