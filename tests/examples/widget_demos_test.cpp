// The widget demonstrations: colour texts, read-outs, selector, icons, theme colours and the rest.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <functional>

#include "examples/gallery_test_support.h"
#include "examples/widget_demos.h"
#include "support/qt_screenshots.h"
#include "ui/theme/palette.h"
#include "ui/toolkit/application.h"
#include "ui/widgets/color_entry_widget.h"
#include "ui/widgets/color_picker.h"
#include "ui/widgets/volumen_widget.h"

namespace quenlark::examples {
namespace {

using testing_support::Button;
using testing_support::ChildOf;
using testing_support::ChildrenOf;
using testing_support::ProcessEvents;
using testing_support::Texts;

// Checks that the window is drawn on its window colour; `make screenshots` keeps the picture.
void Shoot(QWidget* w, const char* name) {
  // The window is shown and its events handled before the grab, so that layout and painting have
  // happened by then. Later steps in a test may rely on the window being visible.
  w->show();
  ProcessEvents();
  const QImage img = test_support::Grab(w);
  EXPECT_TRUE(test_support::LooksDrawn(img, w->palette().color(QPalette::Window), 0.05)) << name;
  test_support::KeepScreenshot(img, QStringLiteral("gallery/%1").arg(name));
}

// Compares the two texts of one colour. The first gives the channels as set, the second multiplied
// by alpha: white at alpha 128 gives FFFFFF80 in one and 255 * 128 / 255 = 128, or 80, for each
// channel in the other. At alpha 0 the second text is all zeros. A colour built from premultiplied
// 16-bit channels shows their high bytes in the second text, 0x8000 as 80, and zeros in the first.
TEST(ColorTexts, HexColorStringAndColorToHex) {
  struct Case {
    Color c;
    const char* hex;       // hexColorString
    const char* premult;   // colorToHex
  };
  const Case cases[] = {
      {Color::RGBA(255, 0, 0, 255), "#FF0000FF", "#FF0000FF"},
      {Color::RGBA(0x78, 0x43, 0x90, 0xFF), "#784390FF", "#784390FF"},
      {Color::RGBA(0x0a, 0xb0, 0x01, 0x00), "#0AB00100", "#00000000"},
      {Color::RGBA(255, 255, 255, 128), "#FFFFFF80", "#80808080"},
      {Color::Premultiplied(0x8000, 0x4000, 0, 0xFFFF), "#00000000", "#804000FF"},
      {Color(), "#00000000", "#00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(hexColorString(c.c), c.hex);
    EXPECT_EQ(colorToHex(c.c), c.premult);
  }
}

TEST(ColorPickerWindow, ReadOutsStartRedAndFollowThePicker) {
  auto window = NewColorPickerWindow();
  EXPECT_EQ(window->windowTitle(), "color picker sample");
  const auto pickers = ChildrenOf<ui::widgets::ColorPicker>(window.get());
  // An assertion that ends the test, because pickers[0] and pickers[3] are indexed below.
  ASSERT_EQ(pickers.size(), 4u);
  QStringList styles;
  int red = 0;
  for (const QString& t : Texts(window.get())) {
    if (t.startsWith("Style")) styles << t;
    // Each of the four pickers has its own read-out, so the starting red must turn up four times.
    if (t == "#FF0000FF") ++red;
  }
  EXPECT_THAT(styles, testing::ElementsAre("StyleHue", "StyleHueCircle", "StyleValue", "StyleSaturation"));
  EXPECT_EQ(red, 4);
  for (auto* p : pickers) EXPECT_EQ(p->GetColor(), Color::RGBA(255, 0, 0, 255));
  Shoot(window.get(), "color_picker");

  // A click in a plane picks a colour the read-out shows.
  ui::widgets::ColorPicker* sat = pickers[3];
  // Shoot has already shown and laid out the window, so PlaneRect has its real size here. The
  // index 3 relies on the pickers coming in the order of the style names checked above, with
  // saturation last.
  QTest::mouseClick(sat, Qt::LeftButton, {}, sat->PlaneRect().center().toPoint());
  // Must hold before the read-out is searched: the other pickers still show red, so a click that
  // left this one red would find a matching text anyway.
  ASSERT_NE(sat->GetColor(), Color::RGBA(255, 0, 0, 255));
  const std::string picked = hexColorString(sat->GetColor());
  EXPECT_THAT(picked, testing::MatchesRegex("#[0-9A-F]{8}"));
  EXPECT_TRUE(Texts(window.get()).contains(QString::fromStdString(picked)));

  // Setting a colour from code has to refresh the read-out just as a click does; the digits come
  // out in upper case.
  pickers[0]->SetColor(Color::RGBA(0x12, 0xab, 0x3c, 0x80));
  EXPECT_TRUE(Texts(window.get()).contains("#12AB3C80"));
  // A style number outside the known ones falls back to hue. The same is checked with 9 for a
  // whole container, both for the picker's style and for its caption.
  EXPECT_EQ(PickerStyleName(7), "StyleHue");
  QWidget* odd = createPickerContainer(50, 9);
  // The container is created without a parent, so the test deletes it.
  std::unique_ptr<QWidget> own(odd);
  EXPECT_EQ(ChildOf<ui::widgets::ColorPicker>(odd)->Style(), ui::widgets::PickerStyle::Hue);
  EXPECT_TRUE(Texts(odd).contains("StyleHue"));
}

TEST(DisplayColor, StartsTransparentAndShowsTheColourSet) {
  auto d = newDisplayColor();
  // The test takes over both widgets, which are in no window that would delete them.
  std::unique_ptr<QWidget> l(d->label), r(d->rect);
  EXPECT_EQ(d->label->text(), "");
  EXPECT_EQ(d->rect->FillColor(), Color::RGBA(0, 0, 0, 0));
  EXPECT_EQ(d->rect->minimumSize(), QSize(30, 20));
  // Small channel values show that each one is padded to two digits: 1 becomes 01.
  d->setColor(Color::RGBA(1, 2, 3, 4));
  EXPECT_EQ(d->label->text(), "#01020304");
  EXPECT_EQ(d->rect->FillColor(), Color::RGBA(1, 2, 3, 4));
}

TEST(SelectorWindow, ChoosingSetsTheStatus) {
  auto window = NewSelectorWindow();
  EXPECT_EQ(window->windowTitle(), "Custom Selector");
  EXPECT_EQ(window->size(), QSize(300, 200));
  auto* selector = ChildOf<CustomSelector>(window.get());
  ASSERT_NE(selector, nullptr);
  auto* status = window->findChild<QLabel*>("status");
  EXPECT_EQ(status->text(), QString::fromUtf8("Selecciona una opción:"));
  EXPECT_EQ(selector->SelectBox()->placeholderText(), "(Select one)");
  // The placeholder is not a choice, so nothing counts as selected until an index is set.
  EXPECT_EQ(selector->Selected(), "");
  EXPECT_THAT(selector->Options, testing::ElementsAre("Rojo", "Verde", "Azul"));
  // Setting the index from code runs the change function as a user's choice would. Index 1 is the
  // second option, Verde, since the placeholder takes no index.
  selector->SelectBox()->setCurrentIndex(1);
  EXPECT_EQ(status->text(), "Elegiste: Verde");
  EXPECT_EQ(selector->Selected(), "Verde");

  // Without a change function a choice is simply kept.
  CustomSelector* bare = NewCustomSelector({"a", "b"}, nullptr);
  // Made without a parent, so the test owns it. The null change function must be skipped when the
  // index changes below.
  std::unique_ptr<QWidget> own(bare);
  bare->SelectBox()->setCurrentIndex(0);
  EXPECT_EQ(bare->Selected(), "a");
}

TEST(SVGIconsWindow, TintsThePlayIconAndKeepsTheButtonPurple) {
  SVGIconsWindow s = NewSVGIconsWindow();
  EXPECT_EQ(s.window->windowTitle(), "Tinted SVG from File Resource");
  EXPECT_EQ(s.window->size(), QSize(300, 300));
  EXPECT_EQ(s.playIcon->HexColor(), "#800080");
  Button(s.window.get(), "Blue")->click();
  EXPECT_EQ(s.playIcon->HexColor(), "#0000ff");
  Button(s.window.get(), "Red")->click();
  EXPECT_EQ(s.playIcon->HexColor(), "#ff0000");
  Button(s.window.get(), "Green")->click();
  // Green is pressed in between to show that a tint replaces the one before it: the icon ends at
  // plain red, not at a mix.
  Button(s.window.get(), "Red")->click();
  EXPECT_EQ(s.playIcon->HexColor(), "#ff0000");
  // After all the presses the second icon and the button's resource are still purple, so the
  // colour buttons reach playIcon alone. The resource carries its tint in its name, the hex digits
  // without the number sign.
  EXPECT_EQ(s.loopIcon->HexColor(), "#800080");
  EXPECT_EQ(s.playButtonResource->Name(), "play_800080.svg");
  testing::internal::CaptureStdout();
  s.playButton->click();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Play clicked\n");
}

TEST(ThemeColors, StartsLightAndAlternatesWithEachPress) {
  auto app = ExampleApp();
  // Dark is applied first so that the light theme found below must come from the demonstration's
  // constructor.
  app->GetSettings().SetTheme(ui::toolkit::DarkTheme());  // whatever was applied before
  themeColorsExample demo(app);
  EXPECT_EQ(app->GetSettings().Theme(), ui::toolkit::LightTheme());
  EXPECT_EQ(demo.window->size(), QSize(800, 600));
  // The starting title mentions both themes; after a press it names just the current one, as the
  // checks after each click show.
  const QString startTitle = demo.window->windowTitle();
  EXPECT_TRUE(startTitle.contains("Qt") && startTitle.contains("Light") && startTitle.contains("Dark"));
  EXPECT_EQ(demo.scrollContainer->minimumSize(), QSize(780, 550));

  // Reads the rows as shown, joining each row's labels with a bar, as in
  // "Background:|#F6F7F9FF|background". It is called afresh after each press because the row
  // widgets may have been replaced.
  auto rows = [&] {
    std::vector<std::string> texts;
    for (int i = 0; i < demo.colorsLayout->count(); ++i) {
      QStringList labels = Texts(demo.colorsLayout->itemAt(i)->widget());
      texts.push_back(labels.join("|").toStdString());
    }
    return texts;
  };
  // Builds the same texts from the colour table and the palette for one variant. Since both sides
  // use the palette, a wrong palette value would go unnoticed here; the two literal rows checked
  // below pin the first and last light values.
  auto expected = [](int variant) {
    std::vector<std::string> texts;
    for (const auto& [caption, name] : themeColorsExample::ColorTable()) {
      texts.push_back(caption + ":|" + colorToHex(ui::theme::LookupColor(name, variant)) + "|" + name);
    }
    return texts;
  };
  ASSERT_EQ(themeColorsExample::ColorTable().size(), 19u);
  EXPECT_EQ(rows(), expected(ui::theme::kVariantLight));
  EXPECT_EQ(rows().front(), "Background:|#F6F7F9FF|background");
  EXPECT_EQ(rows().back(), "Warning:|#B57A00FF|warning");
  EXPECT_EQ(demo.themeButton->text(), "Switch to Dark Mode");
  Shoot(demo.window.get(), "theme_colors_light");

  demo.themeButton->click();
  EXPECT_EQ(demo.currentTheme, ui::toolkit::DarkTheme());
  // The button names the theme the next press will bring, so its text is the opposite of
  // currentTheme.
  EXPECT_EQ(demo.themeButton->text(), "Switch to Light Mode");
  EXPECT_TRUE(demo.window->windowTitle().contains("Dark"));
  EXPECT_FALSE(demo.window->windowTitle().contains("Light"));
  EXPECT_EQ(rows(), expected(ui::theme::kVariantDark));
  Shoot(demo.window.get(), "theme_colors_dark");

  demo.themeButton->click();
  EXPECT_EQ(demo.currentTheme, ui::toolkit::LightTheme());
  EXPECT_EQ(demo.themeButton->text(), "Switch to Dark Mode");
  EXPECT_TRUE(demo.window->windowTitle().contains("Light"));
  EXPECT_FALSE(demo.window->windowTitle().contains("Dark"));
  // The third press goes from light to dark again, which shows that the alternation does not stop
  // after one round.
  demo.themeButton->click();
  EXPECT_EQ(app->GetSettings().Theme(), ui::toolkit::DarkTheme());
  EXPECT_EQ(demo.themeButton->text(), "Switch to Light Mode");
  EXPECT_EQ(rows(), expected(ui::theme::kVariantDark));
  // Three switches later there are still 19 rows, so each switch replaces the rows instead of
  // adding to them.
  EXPECT_EQ(demo.colorsLayout->count(), 19);
  // The settings belong to an application that outlives this test, so the theme is put back for
  // the tests that follow.
  app->GetSettings().SetTheme(ui::toolkit::SystemDefaultTheme());
}

TEST(WidgetColorWindow, StartsWithTheDefaultAndLogsChangesAndSaves) {
  auto window = NewWidgetColorWindow();
  EXPECT_EQ(window->windowTitle(), "Color Entry Widget Example");
  EXPECT_EQ(window->size(), QSize(500, 400));
  auto* background = ChildOf<ui::widgets::ColorEntryWidget>(window.get(), "background");
  auto* text = ChildOf<ui::widgets::ColorEntryWidget>(window.get(), "text");
  auto* username = window->findChild<QLineEdit*>("username");
  // All three pointers are checked together, as the lines below use them without a further test.
  ASSERT_TRUE(background && text && username);
  EXPECT_EQ(background->Entry->text(), "#784390FF");
  EXPECT_EQ(text->Entry->text(), "");
  EXPECT_NE(background->PickerDialog(), nullptr);

  username->setText(QStringLiteral("bob"));
  // GoogleTest allows one capture of a stream at a time, so each capture here is read, and thereby
  // ended, before the next begins.
  testing::internal::CaptureStderr();
  Button(window.get(), "Guardar")->click();
  // The log line has a prefix that is not fixed, so just its end is compared. The text colour is
  // still empty and leaves nothing after "Text: ".
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::EndsWith(" Form saved - Username: bob, Background: #784390FF, Text: \n"));

  testing::internal::CaptureStderr();
  // Clearing the entry counts as a change and is logged with an empty colour.
  background->Entry->setText("");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(" Color changed: \n"));
  testing::internal::CaptureStderr();
  text->Entry->setText("#11223344");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(" Color changed: #11223344\n"));
  testing::internal::CaptureStderr();
  // The second save must read the entries as they are now, with the cleared background and the new
  // text colour, not the values of the first save.
  Button(window.get(), "Guardar")->click();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::EndsWith(" Form saved - Username: bob, Background: , Text: #11223344\n"));
}

TEST(SmallWidgetWindows, VolumeSlicerAndLoadingIndicator) {
  auto volume = NewVolumeSlicerWindow();
  EXPECT_EQ(volume->windowTitle(), "Volume Slicer Example");
  EXPECT_EQ(volume->size(), QSize(300, 200));
  auto* v = ChildOf<ui::widgets::VolumeWidget>(volume.get());
  ASSERT_NE(v, nullptr);
  ProcessEvents();
  EXPECT_EQ(v->Text, "0.5");
  EXPECT_TRUE(Texts(volume.get()).contains("Volumne"));
  EXPECT_TRUE(Texts(volume.get()).contains("Volume Slicer Example"));

  auto loading = NewLoadingIndicatorWindow();
  EXPECT_EQ(loading->windowTitle(), "Barra de Progreso Infinita");
  EXPECT_EQ(loading->size(), QSize(350, 200));
  // A child reports itself visible only while its window is shown, so without this the check after
  // the start button could not succeed.
  loading->show();
  ProcessEvents();
  auto* bar = loading->findChild<QProgressBar*>();
  auto* status = loading->findChild<QLabel*>("status");
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(status->text(), "Presiona 'Iniciar' para simular una carga.");
  Button(loading.get(), "Iniciar Carga Indefinida")->click();
  EXPECT_TRUE(bar->isVisible());
  // A QProgressBar whose minimum and maximum are both 0 shows a busy animation instead of a share,
  // hence the check for 0 while loading and for another value after stopping.
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(status->text(), "Cargando datos. Por favor, espera...");
  Button(loading.get(), "Detener Carga")->click();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_NE(bar->maximum(), 0);
  EXPECT_EQ(status->text(), "Carga detenida. Presiona 'Iniciar' para reanudar.");
}

}  // namespace
}  // namespace quenlark::examples
