/*
 * Checks the UI toolkit against a real Qt application: SVG and colour conversion, themes and their
 * effect on Qt's palette, work posted to the UI thread, the application's start and end, picture
 * reading and dialogs. The tests share one application object per process, so a theme or metadata
 * set in one test is still there in the next unless it is put back. Work posted to the UI thread
 * waits until the test turns the event loop, with Drain, ProcessUntil or Run, so an effect that
 * arrives that way must be checked after such a call.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "support/qt_events.h"
#include "ui/color_utils/default_colors.h"
#include "ui/theme/palette.h"
#include "ui/toolkit/application.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/dialogs.h"
#include "ui/toolkit/run_on_ui_thread.h"
#include "ui/toolkit/shared_pictures.h"
#include "ui/toolkit/svg_tint.h"
#include "ui/toolkit/theme.h"

namespace tk = quenlark::ui::toolkit;
namespace theme = quenlark::ui::theme;
using quenlark::Color;

namespace {

// Only the first call in the process creates the application; later calls get that same object
// back, whatever id they pass. Each test can therefore start with this call and run alone or in
// any order.
std::shared_ptr<tk::Application> App() { return tk::NewApplication("com.quenlark.test"); }

using quenlark::test_support::Drain;

std::string Tint(const std::string& svg, const std::string& hex) {
  return tk::TintSvg(QByteArray::fromStdString(svg), hex).toStdString();
}

TEST(TintSvg, FillsRootAndPathsOfAnIcon) {
  // The icon has a path in both forms, self-closed and with an end tag. The fill goes in directly
  // after the tag name, ahead of the attributes already there, while a group without a fill gets
  // none.
  const std::string icon =
      R"(<svg viewBox="0 0 32 32" fill="#000000"><g id="a"></g><g id="b"><path d="M1 1"/><path d="M2 2"></path></g></svg>)";
  EXPECT_EQ(
      Tint(icon, "#ffffff"),
      R"(<svg viewBox="0 0 32 32" fill="#ffffff"><g id="a"></g><g id="b"><path fill="#ffffff" d="M1 1"/><path fill="#ffffff" d="M2 2"></path></g></svg>)");
}

TEST(TintSvg, EdgeCases) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Tinting inserts a fill into path tags that have none and replaces the double-quoted fills it
  // finds. The stroke case shows the limits: the path gains a fill attribute, but the fill inside
  // its style text stays blue because it is not an attribute.
  const std::vector<Case> cases = {
      {"upper-case tag matched but not given a fill; upper-case fill still replaced",
       R"(<PATH d="M1"/><g FILL="#123456"/>)", R"(<PATH d="M1"/><g fill="#abcdef"/>)"},
      {"single-quoted fill: no insertion and kept", R"(<path fill='#ff0000' d="M1"/>)",
       R"(<path fill='#ff0000' d="M1"/>)"},
      {"existing double-quoted fill on a path is replaced, not doubled", R"(<path fill="red" d="M1"/>)",
       R"(<path fill="#abcdef" d="M1"/>)"},
      {"strokes, styles and other elements keep their colours",
       R"(<circle r="1"/><path stroke="#00ff00" style="fill:blue"/>)",
       R"(<circle r="1"/><path fill="#abcdef" stroke="#00ff00" style="fill:blue"/>)"},
      {"mixed-case tag with a lower-case fill attribute is left to step two", R"(<Path Fill="#000"/>)",
       R"(<Path fill="#abcdef"/>)"},
      {"no paths, no fills: unchanged", R"(<svg><rect/></svg>)", R"(<svg><rect/></svg>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tint(c.in, "#abcdef"), c.out) << c.what;
}

TEST(Color, ConversionsAndTint) {
  // An unset Color becomes an invalid QColor and, three lines on, an invalid QColor becomes an
  // unset Color, so "no colour" survives the trip in both directions.
  EXPECT_FALSE(tk::ToQColor(Color()).isValid());
  EXPECT_EQ(tk::ToQColor(Color::RGBA(18, 171, 205, 7)), QColor(18, 171, 205, 7));
  EXPECT_EQ(tk::FromQColor(QColor(1, 2, 3, 4)), Color::RGBA(1, 2, 3, 4));
  EXPECT_EQ(tk::FromQColor(QColor()), Color());
  // A premultiplied colour is un-premultiplied for Qt.
  const QColor half = tk::ToQColor(Color::Premultiplied(32767, 0, 0, 32767));
  // Red equals alpha here, so dividing the alpha out gives full red: 32767 / 32767 * 255 = 255.
  // The alpha itself is 32767 / 65535 * 255, about 127.5, hence the tolerance of 1 on the next
  // line.
  EXPECT_EQ(half.red(), 255);
  EXPECT_NEAR(half.alpha(), 127, 1);

  EXPECT_EQ(tk::TintHex(Color::RGBA(255, 255, 255, 255)), "#ffffff");
  EXPECT_EQ(tk::TintHex(Color::RGBA(0x12, 0xAB, 0xCD, 0xFF)), "#12abcd");
  // The hex text has no place for alpha, so the channels are written premultiplied: 255 * 128 /
  // 255 = 128, which is 0x80. By the same rule an unset colour comes out black.
  EXPECT_EQ(tk::TintHex(Color::RGBA(255, 255, 255, 128)), "#808080");  // darker when translucent
  EXPECT_EQ(tk::TintHex(Color()), "#000000");
}

TEST(Themes, FixedVariantsIgnoreTheVariantAskedFor) {
  const Color darkBg = theme::LookupColor("background", theme::kVariantDark);
  const Color lightBg = theme::LookupColor("background", theme::kVariantLight);
  // If both variants had the same background, the checks below would pass whichever variant a
  // theme used, so the test stops here.
  ASSERT_NE(darkBg, lightBg);
  EXPECT_EQ(tk::DarkTheme()->ColorNamed("background", theme::kVariantLight), darkBg);
  EXPECT_EQ(tk::LightTheme()->ColorNamed("background", theme::kVariantDark), lightBg);
  EXPECT_EQ(tk::SystemDefaultTheme()->ColorNamed("background", theme::kVariantLight), lightBg);
  EXPECT_EQ(tk::SystemDefaultTheme()->ColorNamed("background", theme::kVariantDark), darkBg);
  // A name that no palette holds gives an unset Color rather than a failure.
  EXPECT_EQ(tk::DarkTheme()->ColorNamed("nope", 0), Color());
  EXPECT_EQ(tk::Padding(), 6.0f);
  EXPECT_EQ(tk::TextSize(), 14.0f);
}

TEST(Settings, ThemeAppliesToQtAndReachesDefaultColors) {
  auto app = App();
  auto& settings = app->GetSettings();
  // On a real desktop the variant depends on the user's own settings, so it is only predictable on
  // the offscreen platform with no GTK theme forced.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen") && qEnvironmentVariableIsEmpty("GTK_THEME")) {
    EXPECT_EQ(settings.ThemeVariant(), theme::kVariantLight);  // Qt's own palette is light
  }
  // Listeners stay for the life of the application.
  auto told = std::make_shared<int>(0);
  // The listener holds its own share of the counter. It outlives this test, and a theme change in
  // a later test must not write to a local variable that is gone.
  settings.AddChangeListener([told] { ++*told; });

  settings.SetTheme(tk::LightTheme());
  EXPECT_EQ(settings.Theme(), tk::LightTheme());
  // This takes the first entry of the light palette by position, so the window background has to
  // stay first in that table.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), tk::ToQColor(theme::kLightPalette[0].color));
  EXPECT_EQ(tk::CurrentColor("foreground"), theme::LookupColor("foreground", theme::kVariantLight));
  auto light = quenlark::ui::color_utils::NewDefaultColors(app);
  EXPECT_EQ(light->theme(), tk::LightTheme());

  settings.SetTheme(tk::DarkTheme());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            tk::ToQColor(theme::LookupColor("background", theme::kVariantDark)));
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText),
            tk::ToQColor(theme::LookupColor("foreground", theme::kVariantDark)));
  EXPECT_EQ(tk::CurrentColor("foreground"), theme::LookupColor("foreground", theme::kVariantDark));
  // The colours captured earlier keep their theme.
  EXPECT_EQ(light->theme(), tk::LightTheme());

  EXPECT_EQ(*told, 0);  // listeners run on the UI thread, later
  Drain();
  // Two theme changes give two calls: changes made before the loop turns are not merged into one.
  EXPECT_EQ(*told, 2);
  // A null theme means going back to the system default, which also undoes this test's change for
  // the tests after it.
  settings.SetTheme(nullptr);
  EXPECT_EQ(settings.Theme(), tk::SystemDefaultTheme());
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(QRgb c) {
  auto ch = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
}

// WCAG contrast ratio. The swap puts the lighter colour on top, so the order of the arguments does
// not matter; equal colours give 1 and black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double Contrast(QRgb a, QRgb b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// Qt's style draws control edges a shade off the window colour; on the program's own palettes
// they have to stand out from the window like any other boundary of a control.
TEST(Themes, EdgesOfCheckBoxesRadiosAndInputsStandOutFromTheWindow) {
  auto app = App();
  struct Case {
    const char* what;
    std::function<QWidget*()> make;
    bool acrossGroove = false;  // probed down a column of the empty groove, not across the left side
  };
  // The slider is fixed at 120 wide and stays at its minimum, with the handle at the left. The
  // probe at three quarters of the width, column 90 at a scale of 1, therefore crosses only the
  // empty groove.
  const Case cases[] = {
      {"check box", [] { return new QCheckBox; }},
      {"checked check box", [] { auto* c = new QCheckBox; c->setChecked(true); return c; }},
      {"radio button", [] { return new QRadioButton; }},
      {"checked radio button", [] { auto* r = new QRadioButton; r->setChecked(true); return r; }},
      {"line edit", [] { return new QLineEdit(QStringLiteral("text")); }},
      {"combo box", [] { auto* c = new QComboBox; c->addItem(QStringLiteral("item")); return c; }},
      {"slider", [] { auto* s = new QSlider(Qt::Horizontal); s->setFixedWidth(120); return s; }, true},
  };
  for (auto [themed, variant] : {std::pair{tk::DarkTheme(), theme::kVariantDark},
                                 std::pair{tk::LightTheme(), theme::kVariantLight}}) {
    // The theme is set before the controls are made and drawn, so that they are drawn with its
    // palette.
    app->GetSettings().SetTheme(themed);
    const QRgb window = tk::ToQColor(theme::LookupColor("background", variant)).rgb();
    for (const Case& c : cases) {
      // The widget has no parent and is never shown: the pointer deletes it, the size has to be
      // set by hand as no layout does it, and grab draws it without a window.
      std::unique_ptr<QWidget> w(c.make());
      w->resize(w->sizeHint());
      const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
      // The edge is the strongest pixel crossing the control's left side on its middle row.
      double edge = 0;
      if (c.acrossGroove) {
        for (int y = 0; y < img.height(); ++y) edge = std::max(edge, Contrast(img.pixel(img.width() * 3 / 4, y), window));
      } else {
        // Two columns are looked at and the stronger one counts, so an edge drawn one pixel in
        // from the side is found too.
        for (int x = 0; x < 2 && x < img.width(); ++x) edge = std::max(edge, Contrast(img.pixel(x, img.height() / 2), window));
      }
      // WCAG asks for at least 3 to 1 between the parts of a control and what lies next to them.
      EXPECT_GE(edge, 3.0) << c.what << " variant " << variant;
    }
  }
  app->GetSettings().SetTheme(nullptr);
}

TEST(ThemeIcons, AreTintedInTheForegroundColour) {
  auto app = App();
  app->GetSettings().SetTheme(tk::DarkTheme());
  const std::string fg = tk::TintHex(tk::CurrentColor("foreground"));
  for (std::string_view name : quenlark::ui::resources::ThemeIconNames()) {
    auto res = tk::ThemeIconResource(name);
    ASSERT_NE(res, nullptr) << name;
    // The colour is part of the resource name, without its hash sign: "home" tinted #ffffff is
    // "home_ffffff.svg". The same icon under another foreground colour thus has another name.
    EXPECT_EQ(res->Name(), std::string(name) + "_" + fg.substr(1) + ".svg");
    EXPECT_TRUE(res->Bytes().contains(QByteArray::fromStdString("fill=\"" + fg + "\""))) << name;
    // The dark theme's foreground is not black, so any black left in the file would be a fill that
    // the tint missed.
    EXPECT_FALSE(res->Bytes().contains("#000000")) << name;
    EXPECT_FALSE(tk::ThemeIcon(name).isNull()) << name;
  }
  EXPECT_EQ(tk::ThemeIconResource("unknown"), nullptr);
  EXPECT_TRUE(tk::ThemeIcon("unknown").isNull());

  // Drawn, the icon's opaque pixels are the foreground colour.
  const QImage img =
      tk::ResourceImage(*tk::ThemeIconResource("home"), QSize(48, 48)).convertToFormat(QImage::Format_ARGB32);
  const QColor want = tk::CurrentQColor("foreground");
  int opaque = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      // Pixels on the icon's outline are blended by antialiasing, so only fully opaque ones can be
      // compared exactly.
      if (qAlpha(px) == 255) {
        ++opaque;
        EXPECT_EQ(qRed(px), want.red());
        EXPECT_EQ(qBlue(px), want.blue());
      }
    }
  }
  // Without this count an icon drawn empty would pass, as the loop would have compared nothing.
  EXPECT_GT(opaque, 100);
}

TEST(RunOnUiThread, RunsLaterInPostingOrderFromAnyThread) {
  App();
  std::vector<int> seen;
  tk::RunOnUiThread([&] { seen.push_back(1); });
  tk::RunOnUiThread([&] {
    seen.push_back(2);
    tk::RunOnUiThread([&] { seen.push_back(4); });  // from the UI thread: still queued
  });
  std::thread worker([&] { tk::RunOnUiThread([&] { seen.push_back(3); }); });
  // Joining here means task 3 is queued before Drain starts. Task 4 is posted only while task 2
  // runs, so it lands behind 3 and the order is 1, 2, 3, 4.
  worker.join();
  EXPECT_TRUE(seen.empty());  // never inline
  Drain();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(RunOnUiThread, TasksFromWorkersRunOnTheUiThread) {
  App();
  const auto ui = std::this_thread::get_id();
  std::vector<std::thread::id> where;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      // The vector has no lock: the workers only post, and each push happens in a task on the UI
      // thread. Four workers with 25 posts each make the 100 entries expected below.
      for (int j = 0; j < 25; ++j) tk::RunOnUiThread([&] { where.push_back(std::this_thread::get_id()); });
    });
  }
  for (auto& w : workers) w.join();
  Drain();
  ASSERT_EQ(where.size(), 100u);
  for (auto id : where) EXPECT_EQ(id, ui);
}

TEST(Application, IdentityMetadataWindowsAndQuit) {
  auto app = App();
  EXPECT_EQ(tk::Application::Current(), app);
  EXPECT_EQ(tk::NewApplication("other"), app);  // one per process
  EXPECT_EQ(app->UniqueID(), "com.quenlark.test");
  // The metadata is set after the application exists and must still reach Qt's own name, version
  // and window icon. It carries a different id, which is why UniqueID is checked before it.
  tk::SetMetadata({"com.quenlark.app", "Quenlark", "0.0.1", 1, &quenlark::ui::resources::ResourceIconPng});
  EXPECT_EQ(app->Metadata().Name, "Quenlark");
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quenlark"));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("0.0.1"));
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("w");
  // The window is never shown, yet it has to be in the list.
  const auto windows = app->Windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), window.get()), windows.end());

  // Quit from another thread ends the event loop.
  std::thread quitter([&] { app->Quit(); });
  // The thread is joined before Run starts, so the request to quit has to wait for a loop that
  // does not exist yet. QCoreApplication::exit has no effect without a running loop; if the
  // request got lost, Run would never return.
  quitter.join();
  EXPECT_EQ(app->Run(), 0);
}

// Quit ends the loop at once, also while a shown window refuses to close (as the main window
// does, hiding instead): no window is asked first.
TEST(Application, QuitEndsTheLoopWhileAShownWindowRefusesToClose) {
  auto app = App();
  struct Refuser : QWidget {
    int asked = 0;
    void closeEvent(QCloseEvent* e) override {
      ++asked;
      e->ignore();
    }
  };
  Refuser window;
  window.show();
  // A zero timer fires only once the loop is turning, so this covers quitting from inside Run,
  // unlike the test before.
  QTimer::singleShot(0, [&] { app->Quit(); });
  // Only a loop that failed to end reaches this.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  // The exit code 7 differs from the 0 expected of Run, so a loop that ignores Quit shows up as a
  // failed check after ten seconds instead of a hang.
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  giveUp.start(10000);
  EXPECT_EQ(app->Run(), 0);
  EXPECT_EQ(window.asked, 0);
  EXPECT_TRUE(window.isVisible());
}

// Once the event loop has ended (the program's static objects, Qt's image plugins among them,
// go next), the picture workers read nothing more; the pictures not read by then are read if
// the loop runs again, and each asker hears of its own.
TEST(Pictures, WorkersReadNothingOnceTheEventLoopHasEnded) {
  auto app = App();
  QTemporaryDir dir;
  const QString file = dir.filePath("large.png");
  {
    // Slow to read: noise does not compress.
    QImage noise(1600, 1200, QImage::Format_RGB32);
    uint32_t x = 12345;
    for (int y = 0; y < noise.height(); ++y) {
      auto* line = reinterpret_cast<uint32_t*>(noise.scanLine(y));
      // A linear congruential generator that wraps at 32 bits. The top byte is set only in the
      // stored pixel, to make it opaque; the running value keeps all its bits.
      for (int i = 0; i < noise.width(); ++i) line[i] = (x = x * 1664525u + 1013904223u) | 0xff000000u;
    }
    ASSERT_TRUE(noise.save(file));
  }
  constexpr int kAsks = 40;
  auto ticket = std::make_shared<int>(0);
  int ready = 0;
  const tk::PictureFile picture = tk::LookAtPictureFile(file.toStdString());
  for (int k = 0; k < kAsks; ++k) {
    // Each request has its own width, 200 to 239, so no two ask for the same size. Only pictures
    // that are not null are counted, so a failed read keeps the total below 40.
    tk::PictureAtSoon(picture, QSize(200 + k, 150), 1.0, ticket, [&](const QPixmap& p) { ready += !p.isNull(); });
  }
  QTimer::singleShot(0, [&] { app->Quit(); });
  EXPECT_EQ(app->Run(), 0);
  const size_t atEnd = tk::PictureDecodes();
  // Gives a worker that is still going the time to do a read it should not do, which the decode
  // count would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tk::PictureDecodes(), atEnd) << "pictures were read after the event loop ended";
  // Turning the loop again takes up the reads left over. Waiting for all 40 also matters because
  // the callbacks write to a local variable of this test.
  EXPECT_TRUE(quenlark::test_support::ProcessUntil([&] { return ready == kAsks; })) << ready << " of " << kAsks;
}

TEST(Application, TrayIsLeftAloneWithoutADesktop) {
  auto app = App();
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    EXPECT_FALSE(app->IsDesktopDriver());
  }
  // With a real tray the calls below would succeed and put an icon on the user's desktop.
  if (app->IsDesktopDriver() && app->HasSystemTray()) GTEST_SKIP() << "a desktop with a tray";
  QMenu menu("Quenlark");
  menu.addAction("Soundboard");
  EXPECT_FALSE(app->SetSystemTrayMenu(&menu));
  EXPECT_FALSE(app->SetSystemTrayIcon(quenlark::ui::resources::ResourceSystrayiconPng));
  // A menu that was refused is left as it was, with nothing added to it.
  EXPECT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(app->SystemTray(), nullptr);
}

TEST(Dialogs, ErrorIsTitledErrorWithACapitalisedText) {
  App();
  QWidget parent;
  QMessageBox* box = tk::ShowError(quenlark::Error("failed to save: disk full"), &parent);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
  EXPECT_EQ(box->text(), QStringLiteral("Failed to save: disk full"));
  box->close();
  EXPECT_EQ(tk::CapitalizeFirst(QString()), QString());
  // The first letter is raised as a Unicode character, not as an ASCII byte.
  EXPECT_EQ(tk::CapitalizeFirst(QStringLiteral("élan")), QStringLiteral("Élan"));
}

TEST(Dialogs, ConfirmReportsYesAndNo) {
  App();
  QWidget parent;
  for (const bool yes : {true, false}) {
    std::vector<bool> answers;
    QMessageBox* box = tk::ShowConfirm(
        "Delete", "Really?", [&](bool ok) { answers.push_back(ok); }, &parent);
    QPushButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      // The button is found by its text because Qt orders dialog buttons by platform.
      if (b->text() == (yes ? QStringLiteral("Yes") : QStringLiteral("No"))) target = qobject_cast<QPushButton*>(b);
    }
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(box->buttons().size(), 2);
    target->click();
    Drain();
    // Comparing the whole list also catches a second answer, for instance one sent when the dialog
    // closes after the click.
    EXPECT_EQ(answers, std::vector<bool>{yes});
  }
}

TEST(Dialogs, InformationAndCustom) {
  App();
  QWidget parent;
  QMessageBox* info = tk::ShowInformation("Saved", "All good", &parent);
  EXPECT_EQ(info->windowTitle(), QStringLiteral("Saved"));
  EXPECT_EQ(info->text(), QStringLiteral("All good"));
  info->close();

  auto* content = new QLabel("inside");
  QDialog* custom = tk::ShowCustom("Custom", "Close", content, &parent);
  EXPECT_EQ(custom->windowTitle(), QStringLiteral("Custom"));
  // The dialog becomes the parent of the content and so deletes it; the caller must not.
  EXPECT_EQ(content->parentWidget(), custom);
  // The parent widget is never shown, but a dialog is a window of its own and can be visible
  // regardless.
  EXPECT_TRUE(custom->isVisible());
  QPushButton* close = nullptr;
  for (auto* b : custom->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Close")) close = b;
  }
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_FALSE(custom->isVisible());

  QDialog* bare = tk::NewCustomWithoutButtons("Select Color", new QLabel("x"), &parent);
  // Unlike the Show functions, this one only builds the dialog and leaves showing it to the
  // caller.
  EXPECT_FALSE(bare->isVisible());
  EXPECT_TRUE(bare->findChildren<QPushButton*>().isEmpty());
}

}  // namespace
