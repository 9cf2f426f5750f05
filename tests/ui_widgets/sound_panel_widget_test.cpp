#include "ui/widgets/sound_panel_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <vector>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "support/qt_screenshots.h"
#include "ui/theme/palette.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/shared_pictures.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/scroll_passing_slider.h"
#include "ui/widgets/svg_icon_widget.h"
#include "ui/widgets/volumen_widget.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
using quenlark::Color;

namespace {

class SoundPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w::testing::App()->GetSettings().SetTheme(tk::DarkTheme());
    w::testing::Drain();
  }

  std::unique_ptr<w::SoundPanelWidget> Make(w::SoundPanelWidgetOptions o = {}) {
    if (o.SoundName.empty()) o.SoundName = "Airhorn";
    if (!o.TextColor) o.TextColor = Color::RGBA(255, 255, 255, 255);
    if (!o.ProgressColor) o.ProgressColor = Color::RGBA(0, 128, 255, 120);
    if (!o.BorderColor) o.BorderColor = Color::RGBA(60, 60, 60, 255);
    return std::unique_ptr<w::SoundPanelWidget>(w::NewSoundPanelWidget(o));
  }
};

TEST_F(SoundPanelTest, ResizeKeepsTheProportionAndSetsTheMinimum) {
  auto panel = Make();
  EXPECT_EQ(panel->MinSize(), QSizeF(280, 175));
  panel->Resize(QSizeF(300, 50));
  EXPECT_EQ(panel->CurrentSize(), QSizeF(300, 187.5));
  EXPECT_EQ(panel->MinSize(), QSizeF(300, 187.5));
  EXPECT_EQ(panel->LastMeasuredWidth(), 300.0f);
  EXPECT_EQ(panel->width(), 300);
  EXPECT_NEAR(panel->height(), 187.5, 0.5);
  EXPECT_TRUE(panel->hasHeightForWidth());
  EXPECT_EQ(panel->heightForWidth(400), 250);
}

TEST_F(SoundPanelTest, TypographyFollowsTheWidth) {
  struct Case {
    float width, name, secondary, icon;
  };
  for (const Case& c :
       {Case{100, 8, 6, 9}, Case{250, 16, 12, 18}, Case{1000, 32, 24, 36}, Case{50, 8, 6, 9}, Case{2000, 32, 24, 36}}) {
    auto panel = Make();
    panel->Resize(QSizeF(c.width, 0));
    EXPECT_FLOAT_EQ(panel->NameTextSize(), c.name) << c.width;
    EXPECT_FLOAT_EQ(panel->SecondaryTextSize(), c.secondary) << c.width;
    for (auto* icon : {panel->PlayIcon(), panel->PauseIcon(), panel->StopIcon(), panel->LoopIconWidget(),
                       panel->MultiShootIconWidget()}) {
      EXPECT_EQ(icon->MinSize(), QSizeF(c.icon, c.icon)) << c.width;
    }
  }
  // Before any resize the panel is set for a width of 250.
  auto fresh = Make();
  EXPECT_FLOAT_EQ(fresh->NameTextSize(), 16);
  EXPECT_FLOAT_EQ(fresh->SecondaryTextSize(), 12);
}

TEST_F(SoundPanelTest, ProgressIsClampedAndSizesTheBar) {
  auto panel = Make();
  panel->Resize(QSizeF(300, 0));
  panel->SetProgress(-0.2f);
  EXPECT_EQ(panel->ProgressValue(), 0.0f);
  EXPECT_EQ(panel->ProgressBarSize(), QSizeF(0, 187.5));
  panel->SetProgress(1.7f);
  EXPECT_EQ(panel->ProgressValue(), 1.0f);
  EXPECT_EQ(panel->ProgressBarSize(), QSizeF(300, 187.5));
  panel->SetProgress(0.5f);
  EXPECT_EQ(panel->ProgressBarSize(), QSizeF(150, 187.5));
  // The bar is drawn from the left edge, over the picture and under the content.
  const auto layers = panel->Layers();
  ASSERT_EQ(layers.size(), 4u);
  QWidget* bar = layers[1]->findChildren<QWidget*>().value(0);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(bar->width(), 150);
  // A later resize keeps the fraction.
  panel->Resize(QSizeF(200, 0));
  EXPECT_EQ(panel->ProgressBarSize(), QSizeF(100, 125));
}

TEST_F(SoundPanelTest, BackgroundLayerIsAddedAtTheBottomAndOnlyHiddenLater) {
  auto panel = Make();
  EXPECT_EQ(panel->Layers().size(), 4u);
  EXPECT_EQ(panel->BackgroundLayer(), nullptr);
  panel->SetBackgroundColor(Color::RGBA(10, 20, 30, 255));
  auto layers = panel->Layers();
  ASSERT_EQ(layers.size(), 5u);
  QWidget* bg = panel->BackgroundLayer();
  EXPECT_EQ(layers.front(), bg);
  EXPECT_TRUE(bg->isVisibleTo(panel.get()));
  // Stacked under the picture.
  const auto children = panel->children();
  EXPECT_LT(children.indexOf(bg), children.indexOf(layers[1]));

  panel->SetBackgroundColor(Color());
  EXPECT_EQ(panel->Layers().size(), 5u);
  EXPECT_FALSE(bg->isVisibleTo(panel.get()));
  panel->SetBackgroundColor(Color::RGBA(1, 1, 1, 255));
  EXPECT_EQ(panel->BackgroundLayer(), bg);
  EXPECT_TRUE(bg->isVisibleTo(panel.get()));

  w::SoundPanelWidgetOptions o;
  o.BackgroundColor = Color::RGBA(5, 5, 5, 255);
  auto withBg = Make(o);
  EXPECT_EQ(withBg->Layers().size(), 5u);
  EXPECT_NE(withBg->BackgroundLayer(), nullptr);
}

TEST_F(SoundPanelTest, BottomTextsBeforeAndAfterTheFirstResize) {
  w::SoundPanelWidgetOptions o;
  o.SoundName = "Drum";
  o.BottomRightText = "00:00:01 | 2.0KB | 0.8 dB";
  auto panel = Make(o);
  panel->SetBottomRightText("changed");
  EXPECT_EQ(panel->BottomRightTextShown(), QStringLiteral("changed"));
  EXPECT_EQ(panel->SoundNameText(), QStringLiteral("Drum"));
  EXPECT_FLOAT_EQ(panel->SecondaryTextSize(), 12);  // sizes untouched

  panel->Resize(QSizeF(500, 0));
  panel->SetBottomLeftText("00:01");
  EXPECT_EQ(panel->BottomLeftTextShown(), QStringLiteral("00:01"));
  EXPECT_EQ(panel->BottomRightTextShown(), QStringLiteral("changed"));
  EXPECT_FLOAT_EQ(panel->SecondaryTextSize(), 24);
  EXPECT_FLOAT_EQ(panel->NameTextSize(), 32);
}

TEST_F(SoundPanelTest, SecondaryPressCallsOnlyOnRightTap) {
  int taps = 0, rightTaps = 0;
  w::SoundPanelWidgetOptions o;
  o.OnTap = [&](w::SoundPanelWidget*) { ++taps; };
  o.OnRightTap = [&] { ++rightTaps; };
  auto panel = Make(o);
  panel->Resize(QSizeF(300, 0));
  panel->show();
  const QPoint middle(150, 90);
  QTest::mousePress(panel.get(), Qt::RightButton, {}, middle);
  EXPECT_EQ(rightTaps, 1);  // on the press
  QTest::mouseRelease(panel.get(), Qt::RightButton, {}, middle);
  EXPECT_EQ(rightTaps, 1);
  EXPECT_EQ(taps, 0);
}

TEST_F(SoundPanelTest, PrimaryPressAndReleaseTapsWithThePanel) {
  w::SoundPanelWidget* seen = nullptr;
  int taps = 0, rightTaps = 0;
  w::SoundPanelWidgetOptions o;
  o.OnTap = [&](w::SoundPanelWidget* p) {
    seen = p;
    ++taps;
  };
  o.OnRightTap = [&] { ++rightTaps; };
  auto panel = Make(o);
  panel->Resize(QSizeF(300, 0));
  panel->show();
  QTest::mousePress(panel.get(), Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_EQ(taps, 0);  // not on the press
  QTest::mouseRelease(panel.get(), Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(seen, panel.get());
  // A click on a label of the content reaches the panel too.
  QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(rightTaps, 0);
}

TEST_F(SoundPanelTest, CursorFollowsOnTap) {
  auto panel = Make();
  EXPECT_EQ(panel->Cursor(), Qt::ArrowCursor);
  panel->Tapped();  // ignored without OnTap
  int taps = 0;
  panel->OnTap = [&](w::SoundPanelWidget*) { ++taps; };
  EXPECT_EQ(panel->Cursor(), Qt::PointingHandCursor);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(panel.get(), &enter);
  EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);
  panel->OnTap = nullptr;
  QCoreApplication::sendEvent(panel.get(), &enter);
  EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(taps, 0);
}

TEST_F(SoundPanelTest, InitialVolumeReachesTheCallbackOnceAfterTheLoopRuns) {
  std::vector<double> volumes;
  w::SoundPanelWidgetOptions o;
  o.InitialVolume = 0.7;
  o.OnVolumeChanged = [&](double v) { volumes.push_back(v); };
  auto panel = Make(o);
  EXPECT_DOUBLE_EQ(panel->GetCurrentVolume(), 0.7);
  EXPECT_EQ(panel->VolumeSlider()->value(), 0);  // not yet
  EXPECT_TRUE(volumes.empty());
  w::testing::Drain();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_DOUBLE_EQ(volumes[0], 0.7);
  EXPECT_EQ(panel->VolumeSlider()->value(), 70);

  // A user's move reports its value in steps of 0.01.
  panel->VolumeSlider()->setValue(37);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_DOUBLE_EQ(volumes[1], 0.37);
  EXPECT_DOUBLE_EQ(panel->GetCurrentVolume(), 0.37);
}

TEST_F(SoundPanelTest, InitialVolumeThatRoundsToZeroRaisesNothing) {
  int calls = 0;
  w::SoundPanelWidgetOptions o;
  o.InitialVolume = 0.004;
  o.OnVolumeChanged = [&](double) { ++calls; };
  auto panel = Make(o);
  w::testing::Drain();
  EXPECT_EQ(calls, 0);
  EXPECT_DOUBLE_EQ(panel->GetCurrentVolume(), 0.004);
  EXPECT_EQ(panel->VolumeSlider()->minimum(), 0);
  EXPECT_EQ(panel->VolumeSlider()->maximum(), 100);
}

TEST_F(SoundPanelTest, PanelDestroyedBeforeThePostedTaskRuns) {
  int calls = 0;
  w::SoundPanelWidgetOptions o;
  o.InitialVolume = 0.5;
  o.OnVolumeChanged = [&](double) { ++calls; };
  Make(o).reset();
  w::testing::Drain();
  EXPECT_EQ(calls, 0);
}

TEST_F(SoundPanelTest, IconsShowTheStateAndTheFlags) {
  auto visible = [](w::SoundPanelWidget& p, w::SVGIconWidget* icon) { return icon->CanvasObject()->isVisibleTo(&p); };
  auto plain = Make();
  EXPECT_TRUE(visible(*plain, plain->StopIcon()));
  EXPECT_FALSE(visible(*plain, plain->PlayIcon()));
  EXPECT_FALSE(visible(*plain, plain->PauseIcon()));
  EXPECT_FALSE(visible(*plain, plain->LoopIconWidget()));
  EXPECT_FALSE(visible(*plain, plain->MultiShootIconWidget()));

  plain->Play();
  EXPECT_TRUE(visible(*plain, plain->PlayIcon()));
  EXPECT_FALSE(visible(*plain, plain->StopIcon()));
  plain->Pause();
  EXPECT_TRUE(visible(*plain, plain->PauseIcon()));
  EXPECT_FALSE(visible(*plain, plain->PlayIcon()));
  plain->Stop();
  EXPECT_TRUE(visible(*plain, plain->StopIcon()));
  EXPECT_FALSE(visible(*plain, plain->PauseIcon()));

  w::SoundPanelWidgetOptions o;
  o.LoopIcon = true;
  o.MultiShootIcon = true;
  auto flagged = Make(o);
  EXPECT_TRUE(visible(*flagged, flagged->LoopIconWidget()));
  EXPECT_TRUE(visible(*flagged, flagged->MultiShootIconWidget()));
  // The icons take the text colour.
  EXPECT_EQ(flagged->LoopIconWidget()->HexColor(), "#ffffff");
}

TEST_F(SoundPanelTest, StateIconSitsAtTheFarRight) {
  w::SoundPanelWidgetOptions o;
  o.LoopIcon = true;
  o.MultiShootIcon = true;
  auto panel = Make(o);
  panel->Resize(QSizeF(300, 0));
  panel->show();
  w::testing::Drain();
  auto right = [&](w::SVGIconWidget* i) {
    return i->CanvasObject()->mapTo(panel.get(), QPoint(i->CanvasObject()->width(), 0)).x();
  };
  EXPECT_LT(right(panel->MultiShootIconWidget()), right(panel->LoopIconWidget()));
  EXPECT_LT(right(panel->LoopIconWidget()), right(panel->StopIcon()));
  EXPECT_LE(right(panel->StopIcon()), 300);
  EXPECT_GT(right(panel->StopIcon()), 300 - 2 * tk::Padding() - 1);
}

TEST_F(SoundPanelTest, ReachableFromTheKeyboardUnderItsName) {
  int taps = 0;
  w::SoundPanelWidgetOptions o;
  o.SoundName = "Cheering crowd";
  o.OnTap = [&](w::SoundPanelWidget*) { ++taps; };
  auto panel = Make(o);
  EXPECT_EQ(panel->accessibleName(), QStringLiteral("Cheering crowd"));
  EXPECT_EQ(panel->focusPolicy(), Qt::TabFocus);
  QTest::keyClick(panel.get(), Qt::Key_Space);
  QTest::keyClick(panel.get(), Qt::Key_Return);
  EXPECT_EQ(taps, 2);
  QTest::keyClick(panel.get(), Qt::Key_A);
  EXPECT_EQ(taps, 2);
}

}  // namespace

namespace {

// A wheel turn over a slider that sits in a scrolled page moves the page, never the value.
TEST_F(SoundPanelTest, WheelOverASliderScrollsThePageAndKeepsTheValue) {
  struct Case {
    const char* name;
    std::function<std::pair<QWidget*, QSlider*>()> make;
  };
  const Case cases[] = {
      {"sound panel",
       [this] {
         auto* panel = Make({.InitialVolume = 0.5}).release();
         panel->Resize(QSizeF(300, 0));
         return std::pair<QWidget*, QSlider*>(panel, panel->VolumeSlider());
       }},
      {"volume widget",
       [] {
         auto* widget = w::NewVolumeWidget({.Volume = 0.5, .MinVolume = 0, .MaxVolume = 1});
         return std::pair<QWidget*, QSlider*>(widget, widget->Slider());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QScrollArea area;
    area.resize(400, 300);
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    auto [item, slider] = c.make();
    column->addWidget(item);
    column->addSpacing(2000);
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    w::testing::Drain();
    const int value = slider->value();
    ASSERT_EQ(area.verticalScrollBar()->value(), 0);

    const QPointF at = QRectF(slider->rect()).center();
    for (int i = 0; i < 3; ++i) {
      QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // As from the window system: only such wheel events travel up to the scroll area
      // (sendEvent would mark it as the program's own).
      QSpontaneKeyEvent::setSpontaneous(&wheel);
      QCoreApplication::instance()->notify(slider, &wheel);
    }
    EXPECT_EQ(slider->value(), value);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
  }
}

// Fusion, counting the sliders it draws.
class SliderDraws final : public QProxyStyle {
 public:
  SliderDraws() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  mutable int draws = 0;
  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* widget) const override {
    if (cc == CC_Slider) ++draws;
    QProxyStyle::drawComplexControl(cc, opt, p, widget);
  }
};

// The progress bar under a button's slider repaints a strip of it with every pixel it grows:
// the strips copy the slider's picture, the style draws it again only when its look changes,
// and what shows is what the style draws.
TEST_F(SoundPanelTest, SliderStripsCopyItsPictureUntilItsLookChanges) {
  SliderDraws style;
  QWidget host;
  host.resize(320, 60);
  auto* slider = new w::ScrollPassingSlider(Qt::Horizontal, &host);
  slider->setStyle(&style);
  slider->setRange(0, 100);
  slider->setValue(40);
  slider->setGeometry(10, 10, 280, 24);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  w::testing::Drain();
  slider->repaint();
  const int drawn = style.draws;
  ASSERT_GE(drawn, 1);

  for (int x = 0; x < 40; ++x) slider->repaint(QRect(x, 0, 1, slider->height()));
  EXPECT_EQ(style.draws, drawn);

  // A new value, then a disabled slider: each a new look, drawn once.
  slider->setValue(70);
  slider->repaint();
  EXPECT_EQ(style.draws, drawn + 1);
  slider->repaint(QRect(0, 0, 5, slider->height()));
  EXPECT_EQ(style.draws, drawn + 1);
  slider->setEnabled(false);
  slider->repaint();
  EXPECT_EQ(style.draws, drawn + 2);

  QSlider plain(Qt::Horizontal);
  plain.setStyle(&style);
  plain.setRange(0, 100);
  plain.setValue(70);
  plain.setEnabled(false);
  plain.resize(slider->size());
  const QImage shown = slider->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage direct = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), direct.size());
  int worst = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = direct.pixelColor(x, y);
      worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                        std::abs(a.blue() - b.blue())});
    }
  }
  EXPECT_LE(worst, 2);  // rounding of the blend through the picture
  slider->setStyle(nullptr);
  plain.setStyle(nullptr);
}

}  // namespace

namespace {

double Luminance(QColor c) {
  auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
}

double Contrast(QColor a, QColor b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

QColor Over(QColor top, QColor bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                          top.blueF() * a + bottom.blueF() * (1 - a));
}

// The information lines stay readable whatever colour the waveform under them has.
TEST(InfoTextPlate, KeepsTextAtFourAndAHalfToOneOverAnyWaveform) {
  const QColor waveforms[] = {Qt::black, Qt::white, QColor(0x3D, 0x9B, 0xFF), Qt::cyan, Qt::red, Qt::blue, Qt::yellow};
  for (QColor text : {QColor(0xE8, 0xEA, 0xEF), QColor(0x1C, 0x1E, 0x23), QColor(Qt::white), QColor(Qt::cyan)}) {
    for (QColor wave : waveforms) {
      EXPECT_GE(Contrast(text, Over(w::InfoTextPlate(text), wave)), 4.5) << text.name().toStdString() << " over "
                                                                         << wave.name().toStdString();
    }
  }
}

// The title stays readable over a full progress bar in the board's own colours: the theme's
// "selection" at alpha 120 over its "separator", under its "foreground" text.
TEST(SoundPanelTitle, KeepsFourAndAHalfToOneOverTheProgressFill) {
  w::testing::App();
  namespace theme = quenlark::ui::theme;
  for (const int variant : {theme::kVariantDark, theme::kVariantLight}) {
    const char* name = variant == theme::kVariantDark ? "dark" : "light";
    const QColor text = tk::ToQColor(theme::LookupColor("foreground", variant));
    w::SoundPanelWidgetOptions o;
    o.SoundName = "Airhorn on a long enough title";
    o.TextColor = theme::LookupColor("foreground", variant);
    o.BackgroundColor = theme::LookupColor("separator", variant);
    Color fill = theme::LookupColor("selection", variant);
    o.ProgressColor = Color::RGBA(fill.R(), fill.G(), fill.B(), 120);
    o.BorderColor = theme::LookupColor("inputBorder", variant);
    std::unique_ptr<w::SoundPanelWidget> panel(w::NewSoundPanelWidget(o));
    panel->Resize(QSizeF(300, 0));
    panel->SetProgress(1.0f);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    w::testing::Drain();
    QWidget* title = nullptr;
    for (QWidget* child : panel->findChildren<QWidget*>()) {
      if (child->font().bold() && child->isVisible() && child->width() > 0) title = child;
    }
    ASSERT_NE(title, nullptr);
    const QImage shot = panel->grab().toImage();
    quenlark::test_support::KeepScreenshot(shot, QStringLiteral("ui_widgets/panel_title_over_progress_%1").arg(name));
    // Along the title's middle row, what is not a glyph is the ground it is read on: the most
    // common colour there.
    const QRect r(title->mapTo(panel.get(), QPoint(0, 0)), title->size());
    std::map<QRgb, int> seen;
    for (int x = r.left(); x <= r.right(); ++x) ++seen[shot.pixel(x, r.center().y())];
    const auto ground = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_GE(Contrast(text, QColor(ground->first)), 4.5) << name << ": ground " << QColor(ground->first).name().toStdString();
    // The fill itself still shows beside the title, apart from the panel's ground.
    const QColor beside = shot.pixelColor(r.center().x(), panel->height() / 2);
    EXPECT_NE(beside, tk::ToQColor(o.BackgroundColor)) << name;
  }
}

}  // namespace

namespace {

// The picture is scaled once and kept; it must still show on every paint, first or later.
TEST_F(SoundPanelTest, PictureShowsOnFirstAndLaterPaints) {
  QTemporaryDir dir;
  const QString file = dir.filePath("wave.png");
  QImage img(33, 29, QImage::Format_ARGB32);
  img.fill(QColor(255, 0, 0));
  ASSERT_TRUE(img.save(file));
  auto panel = Make({.BackgroundImagePath = file.toStdString()});
  panel->Resize(QSizeF(300, 0));
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  for (int round = 0; round < 2; ++round) {
    const QImage shot = panel->grab().toImage();
    EXPECT_EQ(shot.pixelColor(150, 90), QColor(255, 0, 0)) << "round " << round;
    panel->SetProgress(0.3f);
  }
  const QImage shot = panel->grab().toImage();
  EXPECT_EQ(shot.pixelColor(250, 90), QColor(255, 0, 0));
}

// Threads of Qt's global pool, each with the times it went to sleep and was woken.
std::map<QString, long> PooledThreads() {
  std::map<QString, long> wakes;
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Thread (pooled)")) continue;
    QFile status(tasks.filePath(tid + QStringLiteral("/status")));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("voluntary_ctxt_switches:")) wakes[tid] = line.mid(24).trimmed().toLong();
    }
  }
  return wakes;
}

// Pool threads that were started or woken since `before`.
int PoolThreadsUsedSince(const std::map<QString, long>& before) {
  int used = 0;
  for (const auto& [tid, wakes] : PooledThreads()) {
    auto it = before.find(tid);
    if (it == before.end() || wakes > it->second) ++used;
  }
  return used;
}

// Qt hands a translucent fill of many lines to its thread pool, a wake-up of every pool thread
// for each strip the bar gains: the panel paints its translucent layers on the UI thread alone,
// and the same pixels come out.
TEST_F(SoundPanelTest, TranslucentProgressIsPaintedWithoutQtsThreadPool) {
  auto panel = Make({.ProgressColor = Color::RGBA(0, 128, 255, 120)});
  panel->Resize(QSizeF(300, 0));
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  w::testing::Drain();
  const auto before = PooledThreads();
  panel->SetProgress(0.5f);
  const QImage shot = panel->grab().toImage();
  for (int step = 1; step <= 20; ++step) {
    panel->SetProgress(0.5f + 0.001f * static_cast<float>(step));
    panel->repaint();
  }
  EXPECT_EQ(PoolThreadsUsedSince(before), 0);
  // The bar blends over what lies below it: the left half differs from the right.
  EXPECT_NE(shot.pixelColor(60, 100), shot.pixelColor(240, 100));
  QImage under(shot.size(), QImage::Format_ARGB32_Premultiplied);
  under.fill(shot.pixelColor(240, 100));
  QPainter p(&under);
  p.fillRect(under.rect(), QColor(0, 128, 255, 120));
  p.end();
  const QColor expected = under.pixelColor(60, 100);
  const QColor got = shot.pixelColor(60, 100);
  EXPECT_NEAR(got.red(), expected.red(), 1);
  EXPECT_NEAR(got.green(), expected.green(), 1);
  EXPECT_NEAR(got.blue(), expected.blue(), 1);
}

}  // namespace

namespace {

QString SavePicture(QTemporaryDir& dir, const QString& name, QColor c) {
  const QString file = dir.filePath(name);
  QImage img(33, 29, QImage::Format_ARGB32);
  img.fill(c);
  EXPECT_TRUE(img.save(file));
  return file;
}

// Over a picture, the picture layer paints the bar's fill where the bar lies (the bar paints
// nothing): the pixels are those of the fill blended over the picture and what lies below it,
// and follow the bar's width and colour.
TEST_F(SoundPanelTest, ProgressOverAPictureBlendsAsTheBarWould) {
  QTemporaryDir dir;
  const QString file = SavePicture(dir, "half.png", QColor(255, 0, 0, 128));
  auto panel = Make({.BackgroundImagePath = file.toStdString(), .ProgressColor = Color::RGBA(0, 128, 255, 120)});
  panel->Resize(QSizeF(300, 0));
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  w::testing::Drain();
  const auto blended = [](QColor under, QColor fill) {
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(under);
    QPainter p(&img);
    p.fillRect(img.rect(), fill);
    p.end();
    return img.pixelColor(0, 0);
  };
  const auto expectNear = [](QColor got, QColor want, const char* where) {
    EXPECT_NEAR(got.red(), want.red(), 2) << where;
    EXPECT_NEAR(got.green(), want.green(), 2) << where;
    EXPECT_NEAR(got.blue(), want.blue(), 2) << where;
  };
  panel->SetProgress(0.5f);
  QImage shot = panel->grab().toImage();
  const QColor under = shot.pixelColor(240, 100);
  expectNear(shot.pixelColor(60, 100), blended(under, QColor(0, 128, 255, 120)), "under the bar");

  panel->SetProgress(0.2f);
  panel->SetProgressColor(Color::RGBA(0, 200, 0, 200));
  shot = panel->grab().toImage();
  expectNear(shot.pixelColor(100, 100), under, "uncovered again");
  expectNear(shot.pixelColor(30, 100), blended(under, QColor(0, 200, 0, 200)), "in the new colour");
}

// A board shows many buttons of one picture and one text colour: the picture is decoded once
// and each icon tinted once, and drawn once per size, for all of them.
TEST_F(SoundPanelTest, PanelsOfOnePictureAndColourShareTheDecodeTheTintsAndTheDrawings) {
  QTemporaryDir dir;
  const QString file = SavePicture(dir, "shared.png", QColor(0, 200, 0));
  const Color text = Color::RGBA(17, 34, 51, 255);  // a tint no other test uses
  const size_t decodes = tk::PictureDecodes();
  const auto before = w::CountTintedIcons();
  w::SoundPanelWidgetOptions o;
  o.BackgroundImagePath = file.toStdString();
  o.TextColor = text;
  o.LoopIcon = true;
  o.MultiShootIcon = true;
  auto first = Make(o);
  auto second = Make(o);
  // Read when first drawn, at the size drawn: nothing is decoded whole.
  EXPECT_EQ(tk::PictureDecodes() - decodes, 0u);
  EXPECT_EQ(first->BackgroundPicture(), nullptr);
  EXPECT_EQ(w::CountTintedIcons().tints - before.tints, 5u);
  EXPECT_EQ(first->PlayIcon()->Resource(), second->PlayIcon()->Resource());
  EXPECT_EQ(first->StopIcon()->Resource(), second->StopIcon()->Resource());

  first->Resize(QSizeF(300, 0));
  second->Resize(QSizeF(300, 0));
  (void)first->grab();
  const size_t drawn = w::CountTintedIcons().drawings - before.drawings;
  EXPECT_GE(drawn, 1u);
  (void)second->grab();
  EXPECT_EQ(w::CountTintedIcons().drawings - before.drawings, drawn) << "the second panel drew its icons again";
  EXPECT_EQ(tk::PictureDecodes() - decodes, 1u);
  ASSERT_FALSE(first->DrawnPicture().isNull());
  EXPECT_EQ(first->DrawnPicture().size(), QSize(300, 188));
  EXPECT_EQ(first->DrawnPicture().cacheKey(), second->DrawnPicture().cacheKey());
  // Another picture file is decoded on its own.
  w::SoundPanelWidgetOptions otherOptions;
  otherOptions.BackgroundImagePath = SavePicture(dir, "other.png", QColor(0, 0, 200)).toStdString();
  auto other = Make(otherOptions);
  other->Resize(QSizeF(300, 0));
  (void)other->grab();
  EXPECT_EQ(tk::PictureDecodes() - decodes, 2u);
  EXPECT_NE(other->DrawnPicture().cacheKey(), first->DrawnPicture().cacheKey());
}

// A picture read at the size it is drawn shows the same pixels as the whole one scaled: the
// edges of a waveform's band blend into its see-through rows, not into the colour they hide.
TEST_F(SoundPanelTest, APictureReadAtItsSizeDrawsAsTheWholeOneScaled) {
  QTemporaryDir dir;
  const QString file = dir.filePath("wave.png");
  QImage img(330, 290, QImage::Format_ARGB32);
  img.fill(QColor(0, 0, 255, 0));  // see-through, blue underneath
  for (int x = 0; x < img.width(); ++x) {
    const int h = 40 + (x * 37 % 100);
    for (int y = (290 - h) / 2; y < (290 + h) / 2; ++y) img.setPixelColor(x, y, QColor(0x3D, 0x9B, 0xFF));
  }
  ASSERT_TRUE(img.save(file));
  QImage drawn[2];
  QImage shown[2];
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "decoded whole" : "read at its size");
    w::SoundPanelWidgetOptions o;
    o.BackgroundImagePath = file.toStdString();
    if (whole) o.BackgroundPicture = tk::LoadPicture(file.toStdString());
    auto panel = Make(o);
    panel->Resize(QSizeF(300, 0));
    shown[whole] = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    drawn[whole] = panel->DrawnPicture().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(drawn[whole].isNull());
    EXPECT_EQ(drawn[whole].pixelColor(150, 20).alpha(), 0);
    EXPECT_EQ(drawn[whole].pixelColor(150, 94).alpha(), 255);
  }
  const auto expectSame = [](const QImage& a, const QImage& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    int worst = 0;
    QPoint at;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        const int d = std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        if (d > worst) worst = d, at = QPoint(x, y);
      }
    }
    EXPECT_LE(worst, 2) << what << " differ most at " << at.x() << "," << at.y();
  };
  expectSame(drawn[false], drawn[true], "the pictures");
  expectSame(shown[false], shown[true], "the panels");
}

TEST_F(SoundPanelTest, APictureDecodedOnAWorkerIsNotDecodedAgainForThePanel) {
  QTemporaryDir dir;
  const QString file = SavePicture(dir, "worker.png", QColor(200, 0, 0));
  tk::PicturePtr held;
  std::thread([&] { held = tk::LoadPicture(file.toStdString()); }).join();
  ASSERT_NE(held, nullptr);
  const size_t decodes = tk::PictureDecodes();
  w::SoundPanelWidgetOptions o;
  o.BackgroundImagePath = file.toStdString();
  auto panel = Make(o);
  EXPECT_EQ(tk::PictureDecodes(), decodes);
  EXPECT_EQ(panel->BackgroundPicture(), held.get());
  // Handed over with the options, it is shown as it is: the file is not even looked at.
  ASSERT_TRUE(QFile::remove(file));
  o.BackgroundPicture = held;
  auto given = Make(o);
  EXPECT_EQ(given->BackgroundPicture(), held.get());
  EXPECT_EQ(tk::PictureDecodes(), decodes);
}

// Pictures are kept in the formats the raster engine scales on the calling thread (straight
// alpha would go through Qt's thread pool, the UI thread waiting on it), colours unchanged.
TEST_F(SoundPanelTest, PicturesAreKeptPremultipliedOrOpaqueWithTheirColours) {
  QTemporaryDir dir;
  const QColor translucent(200, 100, 40, 128);
  auto withAlpha = tk::LoadPicture(SavePicture(dir, "alpha.png", translucent).toStdString());
  ASSERT_NE(withAlpha, nullptr);
  EXPECT_EQ(withAlpha->format(), QImage::Format_ARGB32_Premultiplied);
  QImage rgb(12, 10, QImage::Format_RGB888);
  rgb.fill(QColor(10, 20, 30));
  ASSERT_TRUE(rgb.save(dir.filePath("opaque.png")));
  auto opaque = tk::LoadPicture(dir.filePath("opaque.png").toStdString());
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->format(), QImage::Format_RGB32);
  EXPECT_EQ(opaque->pixelColor(5, 5), QColor(10, 20, 30));
  const QColor got = withAlpha->pixelColor(5, 5);
  EXPECT_EQ(got.alpha(), 128);
  // Premultiplied at 128/255, each channel comes back within a step of rounding.
  EXPECT_NEAR(got.red(), 200, 2);
  EXPECT_NEAR(got.green(), 100, 2);
  EXPECT_NEAR(got.blue(), 40, 2);
}

// Records every widget shown as a window of its own.
class WindowShows : public QObject {
 public:
  std::vector<QString> shown;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      if (auto* widget = qobject_cast<QWidget*>(o); widget && widget->isWindow()) {
        shown.push_back(QString::fromUtf8(widget->metaObject()->className()));
      }
    }
    return false;
  }
};

TEST_F(SoundPanelTest, NoPartIsShownBeforeItHasItsParent) {
  WindowShows shows;
  qApp->installEventFilter(&shows);
  w::SoundPanelWidgetOptions o;
  o.BottomLeftText = "00:01";
  o.LoopIcon = true;
  o.MultiShootIcon = true;
  auto panel = Make(o);
  w::testing::Drain();
  qApp->removeEventFilter(&shows);
  EXPECT_TRUE(shows.shown.empty()) << shows.shown.size() << " windows, the first a "
                                   << (shows.shown.empty() ? "" : shows.shown.front().toStdString());
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->metaObject()->className();
  // The parts show with the panel.
  EXPECT_TRUE(panel->StopIcon()->CanvasObject()->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->LoopIconWidget()->CanvasObject()->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->MultiShootIconWidget()->CanvasObject()->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->PlayIcon()->CanvasObject()->isVisibleTo(panel.get()));
}

// A name is drawn as itself whatever it holds: one with "%3" in it is not drawn from the
// picture of another name that its line's key would become (with white text, "xffffffff").
TEST_F(SoundPanelTest, ANameWithAPercentSignIsDrawnAsItself) {
  QImage shots[2];
  for (int k = 0; k < 2; ++k) {
    w::SoundPanelWidgetOptions o;
    o.SoundName = k == 0 ? "x%3" : "xffffffff";
    o.TextColor = Color::RGBA(255, 255, 255, 255);
    auto panel = Make(o);
    panel->Resize(QSizeF(300, 0));
    shots[k] = panel->grab().toImage();
  }
  EXPECT_NE(shots[0], shots[1]) << "two names, one picture";
}

// While its picture is on its way from the workers, a panel painted again and again (a button
// moving with the scroll) waits for it once, and is told of it once.
TEST_F(SoundPanelTest, APictureOnItsWayIsWaitedForOnce) {
  QTemporaryDir dir;
  const QString file = SavePicture(dir, "on-its-way.png", QColor(10, 130, 250));
  ASSERT_TRUE(quenlark::test_support::ProcessUntil([] { return tk::PictureWaiters() == 0; }));
  w::SoundPanelWidgetOptions o;
  o.BackgroundImagePath = file.toStdString();
  o.PictureReadLater = true;
  auto panel = Make(o);
  panel->Resize(QSizeF(300, 0));
  (void)panel->grab();
  const size_t waiting = tk::PictureWaiters();
  EXPECT_GE(waiting, 1u);
  for (int frame = 0; frame < 10; ++frame) (void)panel->grab();
  EXPECT_EQ(tk::PictureWaiters(), waiting);
  // Then it comes, and nobody waits any more.
  EXPECT_TRUE(quenlark::test_support::ProcessUntil(
      [&] { return !panel->DrawnPicture().isNull() && tk::PictureWaiters() == 0; }))
      << tk::PictureWaiters() << " waiting";
}

// A panel hidden itself (a grid's spare) keeps no drawn picture; one hidden with its window
// keeps it for when the window comes back.
TEST_F(SoundPanelTest, APanelHiddenItselfKeepsNoDrawnPicture) {
  QTemporaryDir dir;
  const QString file = SavePicture(dir, "spare.png", QColor(250, 130, 10));
  QWidget window;
  w::SoundPanelWidgetOptions o;
  o.BackgroundImagePath = file.toStdString();
  w::SoundPanelWidget* panel = Make(o).release();
  panel->setParent(&window);
  panel->Resize(QSizeF(300, 0));
  window.show();
  (void)window.grab();
  ASSERT_FALSE(panel->DrawnPicture().isNull());
  window.hide();
  EXPECT_FALSE(panel->DrawnPicture().isNull());
  window.show();
  (void)window.grab();
  panel->hide();
  EXPECT_TRUE(panel->DrawnPicture().isNull());
}

}  // namespace
