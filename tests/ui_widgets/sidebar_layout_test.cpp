/*
 * Checks how a sidebar sorts its items into a top and a bottom group, folds to icons and back, and
 * swaps the main content beside it. The tests build a layout from items, main content and a flag
 * for starting folded, then work it through its buttons as a user would. The layout object and its
 * container widget have separate lifetimes, and either may go first: one test deletes the
 * container while the layout lives, another does the reverse.
 */
#include "ui/widgets/sidebar_layout.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "ui/toolkit/theme.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;

namespace {

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override { w::testing::App(); }

  // The tap counter is held by pointer and must outlive the clicks; without one, a tap does
  // nothing.
  w::SidebarItem Item(std::string text, std::string position, int* taps = nullptr) {
    return {tk::ThemeIconResource("folder"), std::move(text),
            [taps] {
              if (taps) ++*taps;
            },
            std::move(position)};
  }

  // Reads the tool tips, because a folded sidebar's buttons have no text.
  static std::vector<std::string> Texts(const std::vector<QPushButton*>& buttons) {
    std::vector<std::string> out;
    for (auto* b : buttons) out.push_back(b->toolTip().toStdString());
    return out;
  }
};

TEST_F(SidebarTest, OnlyExactlyBottomGoesToTheBottomGroup) {
  auto* main = new QLabel("main");
  auto layout = w::NewSidebarLayout(
      {{Item("A", ""), Item("B", "Bottom"), Item("C", "bottom"), Item("D", "top"), Item("E", "bottom")}, main, false});
  EXPECT_EQ(Texts(layout->TopButtons()), (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(Texts(layout->BottomButtons()), (std::vector<std::string>{"C", "E"}));
  EXPECT_TRUE(layout->HasSpacer());

  // A spacer comes only with a bottom group, and "Bottom" with a capital does not make one.
  auto noBottom = w::NewSidebarLayout({{Item("A", ""), Item("B", "Bottom")}, nullptr, false});
  EXPECT_FALSE(noBottom->HasSpacer());
  EXPECT_EQ(noBottom->TopButtons().size(), 2u);
}

TEST_F(SidebarTest, ToggleFoldsAndUnfolds) {
  int soundBoards = 0;
  auto* main = new QLabel("main");
  auto layout = w::NewSidebarLayout({{Item("Sound Boards", "", &soundBoards), Item("Close", "bottom")}, main, true});
  QWidget* container = layout->GetContainer();
  container->resize(800, 600);
  container->show();

  EXPECT_TRUE(layout->IsCollapsed());
  EXPECT_EQ(layout->ToggleIconName(), "arrowForward");
  EXPECT_EQ(layout->Column()->width(), 50);
  for (auto* b : layout->TopButtons()) EXPECT_TRUE(b->text().isEmpty());
  EXPECT_FALSE(layout->TopButtons()[0]->icon().isNull());
  layout->TopButtons()[0]->click();  // icons alone still work
  EXPECT_EQ(soundBoards, 1);

  QPushButton* toggle = layout->Toggle();
  toggle->click();
  EXPECT_FALSE(layout->IsCollapsed());
  EXPECT_EQ(layout->ToggleIconName(), "arrowBack");
  EXPECT_EQ(layout->Toggle(), toggle);  // kept across rebuilds
  EXPECT_EQ(layout->Column()->width(), 180);
  // The buttons are fetched anew after each toggle, since folding may rebuild them; only the
  // toggle's pointer is held on to.
  EXPECT_EQ(layout->TopButtons()[0]->text(), QStringLiteral("Sound Boards"));
  EXPECT_EQ(layout->BottomButtons()[0]->text(), QStringLiteral("Close"));
  layout->TopButtons()[0]->click();
  EXPECT_EQ(soundBoards, 2);
  EXPECT_EQ(layout->MainContent(), main);  // untouched by the toggle

  toggle->click();
  EXPECT_TRUE(layout->IsCollapsed());
  EXPECT_EQ(layout->Column()->width(), 50);
  // The bottom group sits below the top group, at the lower edge.
  w::testing::Drain();
  // Positions count only once the layout has run, hence the Drain. The container is 600 high, so
  // beyond 400 means the lower edge.
  EXPECT_GT(layout->BottomButtons()[0]->y(), 400);
  delete container;
}

TEST_F(SidebarTest, UpdateMainContent) {
  auto* first = new QLabel("first");
  auto layout = w::NewSidebarLayout({{}, first, false});
  EXPECT_TRUE(layout->TopButtons().empty());
  EXPECT_EQ(layout->Column()->findChildren<QPushButton*>().size(), 1);  // the toggle alone
  // isVisible() is true only when every ancestor is shown too, so the checks below need the
  // container on screen.
  layout->GetContainer()->show();

  // Null is ignored and the current content stays.
  layout->UpdateMainContent(nullptr);
  EXPECT_EQ(layout->MainContent(), first);

  auto* second = new QLabel("second");
  layout->UpdateMainContent(second);
  EXPECT_EQ(layout->MainContent(), second);
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(first->isVisible());  // kept, not destroyed

  // Setting the content already shown must not hide it.
  layout->UpdateMainContent(second);
  EXPECT_EQ(layout->MainContent(), second);
  EXPECT_TRUE(second->isVisible());

  layout->UpdateMainContent(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
}

}  // namespace

namespace {

TEST_F(SidebarTest, ContainerOutlivingTheLayoutIgnoresItsToggle) {
  QWidget window;
  auto layout = w::NewSidebarLayout({{Item("A", "")}, new QLabel("main"), true});
  // The window now owns the container, which therefore survives the reset below.
  layout->GetContainer()->setParent(&window);
  QPushButton* toggle = layout->Toggle();
  layout.reset();
  toggle->click();  // nothing to fold any more; no fault
  // The layout can no longer be asked for its column, so it is reached as the toggle's parent; 50
  // is the folded width.
  EXPECT_EQ(toggle->parentWidget()->width(), 50);
}

}  // namespace
