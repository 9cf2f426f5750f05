// The tray menu: its items and what each does to the two windows; the tray service installs
// the menu, then the icon, and nothing without a desktop tray.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>

#include "ui/resources/resources.h"
#include "ui/systemtray_menu.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui {
namespace {

using ::testing::InSequence;
using ::testing::Property;
using ::testing::StrictMock;

// The fixture wraps both window mocks in StrictMock, so a call that no test announced fails that
// test.
class MockMainWindow : public ApplicationWindowInterface {
 public:
  MOCK_METHOD(void, Hide, (), (override));
  MOCK_METHOD(void, ShowCollections, (), (override));
  MOCK_METHOD(void, ShowSoundBoard, (), (override));
};

class MockAboutWindow : public AboutWindowInterface {
 public:
  MOCK_METHOD(void, Hide, (), (override));
  MOCK_METHOD(void, Show, (), (override));
};

// The test that uses this mock makes it strict as well: one menu and one icon are accepted, and a
// second call of either kind is an error.
class MockTray : public SystemTrayServiceInterface {
 public:
  MOCK_METHOD(void, SetSystemTrayIcon, (const resources::Resource&), (override));
  MOCK_METHOD(void, SetSystemTrayMenu, (QMenu*), (override));
};

// Returns the first action whose text matches exactly. A missing item is recorded as a failure
// naming the text, and the result is then null.
QAction* Item(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions()) {
    if (a->text() == text) return a;
  }
  ADD_FAILURE() << "no item " << text.toStdString();
  return nullptr;
}

class TrayMenu : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget, and a QMenu is a widget, so this comes
  // before each test builds its menu.
  void SetUp() override { app_ = toolkit::NewApplication("com.quenlark.test.ui"); }
  std::shared_ptr<toolkit::Application> app_;
  StrictMock<MockMainWindow> main_;
  StrictMock<MockAboutWindow> about_;
};

TEST_F(TrayMenu, HasTheThreeItemsInOrderUnderTheProductName) {
  auto menu = NewSystemTrayMenu(nullptr, {&main_, &about_, &resources::ResourceSystrayiconPng});
  EXPECT_EQ(menu->title(), "Quenlark");
  std::vector<QString> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->text());
  EXPECT_EQ(texts, (std::vector<QString>{"Soundboard", "Collection editor", "About"}));
}

TEST_F(TrayMenu, EachItemDrivesTheWindowsInItsOrder) {
  auto menu = NewSystemTrayMenu(nullptr, {&main_, &about_, &resources::ResourceSystrayiconPng});
  {
    // InSequence makes the order part of the check: the main window has to hide before About
    // shows.
    InSequence s;
    EXPECT_CALL(main_, Hide());
    EXPECT_CALL(about_, Show());
  }
  Item(*menu, "About")->trigger();
  ::testing::Mock::VerifyAndClearExpectations(&main_);
  ::testing::Mock::VerifyAndClearExpectations(&about_);
  {
    // Here the main window comes first too: the board is shown, then About is hidden.
    InSequence s;
    EXPECT_CALL(main_, ShowSoundBoard());
    EXPECT_CALL(about_, Hide());
  }
  Item(*menu, "Soundboard")->trigger();
  ::testing::Mock::VerifyAndClearExpectations(&main_);
  ::testing::Mock::VerifyAndClearExpectations(&about_);
  EXPECT_CALL(main_, ShowCollections());  // the About window is left as it is
  Item(*menu, "Collection editor")->trigger();
}

TEST_F(TrayMenu, WithoutAMainWindowOnlyTheAboutWindowReacts) {
  // The first entry, the main window, may be null; the items still exist and can be triggered.
  auto menu = NewSystemTrayMenu(nullptr, {nullptr, &about_, &resources::ResourceSystrayiconPng});
  EXPECT_CALL(about_, Show());
  Item(*menu, "About")->trigger();
  EXPECT_CALL(about_, Hide());
  Item(*menu, "Soundboard")->trigger();
  // No new expectation is set: Show and Hide have each been used up once, so another call on the
  // About window would fail here.
  Item(*menu, "Collection editor")->trigger();
}

TEST_F(TrayMenu, TrayServiceGetsTheMenuThenTheIcon) {
  StrictMock<MockTray> tray;
  QMenu* installed = nullptr;
  {
    InSequence s;
    // The pointer is saved during construction, to be compared below with the menu that the caller
    // receives.
    EXPECT_CALL(tray, SetSystemTrayMenu(::testing::_)).WillOnce(::testing::SaveArg<0>(&installed));
    EXPECT_CALL(tray, SetSystemTrayIcon(Property(&resources::Resource::Name, "assets/systray_icon.png")));
  }
  auto menu = NewSystemTrayMenu(&tray, {&main_, &about_, &resources::ResourceSystrayiconPng});
  EXPECT_EQ(installed, menu.get());
}

TEST_F(TrayMenu, WithoutADesktopTrayNothingIsInstalled) {
  // The test means something only on a platform without a desktop tray, so it stops here on
  // another one.
  ASSERT_FALSE(app_->IsDesktopDriver());
  auto service = NewSystemTrayService(app_);
  auto menu = NewSystemTrayMenu(service.get(), {&main_, &about_, &resources::ResourceSystrayiconPng});
  EXPECT_EQ(app_->SystemTray(), nullptr);
  EXPECT_EQ(menu->actions().size(), 3);  // no Quit entry of the toolkit's tray
}

}  // namespace
}  // namespace quenlark::ui
