// Grids of sound buttons in both themes at 1, 3 and 5 columns are drawn in the theme's colours;
// `make screenshots` keeps them as ui_widgets/gallery_<theme>_<columns>.png for a look by eye.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

#include "ui/color_utils/color_utils.h"
#include "ui/toolkit/color.h"
#include "ui/toolkit/theme.h"
#include "ui/widgets/custom_grid_widget.h"
#include "ui/widgets/sound_panel_widget.h"
#include "support/qt_screenshots.h"
#include "support/temp_dir.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
namespace tk = quenlark::ui::toolkit;
using quenlark::Color;

namespace {

// A waveform-like picture: round-capped vertical strokes of a decaying, wobbling signal,
// 330 x 290 on a transparent background, as the waveform pictures are.
QString WriteWaveform(const QString& path, const QColor& color, int seed) {
  QImage img(330, 290, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color);
  pen.setWidthF(2.0);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // x runs from 2 to 326 in steps of 4, which gives 82 strokes, each 2 wide with a gap of about 2
  // between them.
  for (int x = 2; x < 330; x += 4) {
    const double t = x / 330.0;
    // The exponential falls from 1 to about 0.08 across the picture, and the second factor stays
    // between 0.35 and 1. The seed shifts the sine, so each sound gets its own shape.
    const double env = std::exp(-2.5 * t) * (0.35 + 0.65 * std::abs(std::sin(9.0 * t + seed)));
    const double wobble = 0.6 + 0.4 * std::abs(std::sin(x * 0.37 + seed * 1.7));
    // Half the stroke's height: at least 2, so quiet places still show a dot, and at most 132, so
    // strokes stay between y = 13 and y = 277 of the 290 rows.
    const double h = 130.0 * env * wobble + 2.0;
    p.drawLine(QPointF(x, 145 - h), QPointF(x, 145 + h));
  }
  p.end();
  img.save(path, "PNG");
  return path;
}

struct SoundCase {
  const char* name;
  const char* info;
  bool loop, multi;
  int state;  // 0 stopped, 1 playing, 2 paused
  float progress;
  double volume;
};

// The rows cover the four mixes of loop and multi, the three states and a name too long for a
// narrow button. Stopped sounds have no progress.
constexpr SoundCase kSounds[] = {
    {"Airhorn", "00:00:03 | 54.2KB | 0.8 dB", false, false, 1, 0.42f, 0.8},
    {"Applause", "00:00:12 | 210.9KB | 1.0 dB", true, false, 0, 0, 1.0},
    {"Drum roll with a rather long name", "00:00:05 | 88.0KB | 0.5 dB", false, true, 2, 0.7f, 0.5},
    {"Sad trombone", "00:00:04 | 71.3KB | 0.6 dB", false, false, 0, 0, 0.6},
    {"Crickets", "00:01:35 | 1.5MB | 0.3 dB", true, true, 1, 0.15f, 0.3},
    {"Rimshot", "00:00:01 | 18.4KB | 0.9 dB", false, false, 0, 0, 0.9},
};

// The parameters are the theme's name and the number of columns expected. The count is not handed
// to the grid: the test picks a width and checks what the grid makes of it.
class GalleryRender : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(GalleryRender, DrawsTheGridInTheThemesColours) {
  const auto [themeName, columns] = GetParam();
  auto app = w::testing::App();
  const bool dark = std::string(themeName) == "dark";
  // The theme must be set before the colours below are read, since they are looked up in the
  // current theme and given to the panels as values.
  app->GetSettings().SetTheme(dark ? tk::DarkTheme() : tk::LightTheme());

  // Declared before the frame and so destroyed after it: the directory outlasts the panels that
  // draw its pictures.
  const quenlark::test_support::TempDir pictures;
  const QDir out(QString::fromStdString(pictures.path()));
  const QColor wave = tk::CurrentQColor("primary");
  std::vector<QWidget*> items;
  std::vector<w::SoundPanelWidget*> panels;
  int seed = 0;
  for (const SoundCase& s : kSounds) {
    w::SoundPanelWidgetOptions o;
    // Theme, columns and seed all go into the file name, as in ui_widgets_wave_dark_3_0.png, so no
    // two panels of the whole suite name the same picture.
    o.BackgroundImagePath =
        WriteWaveform(
            out.filePath(QStringLiteral("ui_widgets_wave_%1_%2_%3.png").arg(themeName).arg(columns).arg(seed)), wave,
            seed)
            .toStdString();
    ++seed;
    // Translucent, so the waveform still shows through the part already played.
    o.ProgressColor = quenlark::ui::color_utils::WithAlpha(tk::CurrentColor("selection"), 120);
    o.TextColor = tk::CurrentColor("foreground");
    o.BorderColor = tk::CurrentColor("inputBorder");
    o.SoundName = s.name;
    o.BottomRightText = s.info;
    o.LoopIcon = s.loop;
    o.MultiShootIcon = s.multi;
    o.InitialVolume = s.volume;
    o.OnTap = [](w::SoundPanelWidget*) {};
    auto* panel = w::NewSoundPanelWidget(o);
    panel->SetBackgroundColor(tk::CurrentColor("separator"));
    // State 0 needs no call, as a new panel starts out stopped.
    if (s.state == 1) panel->Play();
    if (s.state == 2) panel->Pause();
    panels.push_back(panel);
    items.push_back(panel);
  }

  QWidget frame;
  frame.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(10, 10, 10, 10);
  auto grid = w::NewCustomGridWidget({items, 10, nullptr}, &frame);
  ASSERT_TRUE(grid.has_value());
  layout->addWidget(*grid);

  // These widths are chosen to give 1, 3 and 5 columns; the check on Columns() below fails if the
  // grid's rule for fitting buttons changes.
  const int width = columns == 1 ? 290 : columns == 3 ? 800 : 1300;
  (*grid)->resize(width, (*grid)->heightForWidth(width));
  // The extra 20 is the layout's margin of 10 on both sides, so the grid keeps exactly the width
  // chosen for it: 800 needs a frame of 820.
  frame.resize(width + 20, (*grid)->heightForWidth(width) + 20);
  frame.show();
  w::testing::Drain();  // slider values and the layout
  // panels was filled in the order of kSounds, so one index serves both.
  for (size_t i = 0; i < panels.size(); ++i) panels[i]->SetProgress(kSounds[i].progress);
  EXPECT_EQ((*grid)->Columns(), columns);

  if (QWidget* focused = frame.focusWidget()) focused->clearFocus();  // no keyboard focus frame in the picture
  const QImage img = quenlark::test_support::Grab(&frame);
  EXPECT_TRUE(quenlark::test_support::LooksDrawn(img, tk::CurrentQColor("background"), 0.01));
  // The buttons' own background covers most of each button.
  EXPECT_GT(quenlark::test_support::ShareOf(img, tk::CurrentQColor("separator")), 0.2);
  quenlark::test_support::KeepScreenshot(img, QStringLiteral("ui_widgets/gallery_%1_%2").arg(themeName).arg(columns));
}

INSTANTIATE_TEST_SUITE_P(ThemesAndColumns, GalleryRender,
                         ::testing::Combine(::testing::Values("dark", "light"), ::testing::Values(1, 3, 5)),
                         [](const auto& info) {
                           // Gives names such as dark_3; the underscore is used because GoogleTest
                           // does not take other punctuation in a test name.
                           return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
