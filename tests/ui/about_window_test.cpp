// The About window: hidden at first, its title, size, background, logo and texts in order.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ui/about_window.h"
#include "ui/toolkit/application.h"
#include "version/version.h"

namespace quenlark::ui {
namespace {

TEST(AboutWindow, ShowsLogoNameVersionAndCreditsOverThePurpleBackground) {
  auto app = toolkit::NewApplication("com.quenlark.test.ui");
  auto about = NewAboutWindow(app);
  EXPECT_FALSE(about->isVisible());
  EXPECT_EQ(about->windowTitle(), "About");
  EXPECT_EQ(about->size().width(), 400);

  auto* background = about->findChild<QWidget*>("aboutBackground");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->palette().color(QPalette::Window), QColor(119, 67, 143, 255));

  auto* logo = about->findChild<QLabel*>("aboutLogo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->pixmap().size(), QSize(140, 152));

  std::vector<QString> texts;
  for (QLabel* l : about->findChildren<QLabel*>()) {
    // The logo is a QLabel too, but it is checked by its pixmap above. Labels without text stay in
    // the list, which is why expected starts and ends with an empty string.
    if (l != logo) texts.push_back(l->text());
  }
  std::vector<QString> expected = {"", "Quenlark", QString::fromUtf8(version::Version)};
  for (const char* line : kAboutCreditLines) expected.push_back(QString::fromUtf8(line));
  expected.push_back("");
  EXPECT_EQ(texts, expected);
  for (QLabel* l : about->findChildren<QLabel*>()) {
    if (l == logo || l->text().isEmpty()) continue;
    SCOPED_TRACE(l->text().toStdString());
    // The mask drops the vertical part of the alignment, which is free to differ.
    EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_NE(l->styleSheet().indexOf("rgba(255, 255, 255, 255)"), -1);
  }
  // This list still holds the logo, which comes before the name: index 1 in texts is index 2 here.
  auto* name = about->findChildren<QLabel*>().at(2);
  EXPECT_EQ(name->text(), "Quenlark");
  EXPECT_TRUE(name->font().bold());
  EXPECT_EQ(name->font().pixelSize(), 25);

  about->Show();
  // The size is read only once the window is exposed, when the layout has had its chance to
  // enlarge it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
  // The content fits: showing the window does not grow it past its size.
  EXPECT_EQ(about->size(), QSize(400, 250));
  // The layout itself must ask for no more than the window's 250 pixels of height.
  EXPECT_LE(about->minimumSizeHint().height(), 250);
  const QImage shot = about->grab().toImage();
  // A pixel near the corner, clear of the texts, shows that the colour is really painted and not
  // just set in the palette.
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(119, 67, 143));
  about->Hide();
  EXPECT_FALSE(about->isVisible());
}

}  // namespace
}  // namespace quenlark::ui
