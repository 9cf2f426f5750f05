// Every command, not only the windowed soundboard, runs with the application's metadata, so
// the demonstrations' windows carry its name, class and icon too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>

#include "app/app_commands.h"
#include "ui/toolkit/application.h"

namespace quenlark {
namespace {

TEST(AppMetadata, AnExampleRunRegistersNameIdAndIcon) {
  auto app = ui::toolkit::NewApplication("com.quenlark.test.ui");
  app::runExample({"no_such_example"});
  const ui::toolkit::AppMetadata m = ui::toolkit::CurrentMetadata();
  EXPECT_EQ(m.ID, "com.quenlark.app");
  EXPECT_EQ(m.Name, "Quenlark");
  ASSERT_NE(m.Icon, nullptr);
  EXPECT_EQ(QGuiApplication::desktopFileName(), "com.quenlark.app");
  EXPECT_EQ(QCoreApplication::applicationName(), "Quenlark");
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

}  // namespace
}  // namespace quenlark
