// Sound panels on a screen of pixel ratio 2: its own program, as the ratio is the screen's and
// is set before the application starts.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <memory>

#include "ui/toolkit/shared_pictures.h"
#include "ui/widgets/scroll_passing_slider.h"
#include "ui/widgets/sound_panel_widget.h"
#include "widget_test_support.h"

namespace quenlark::ui::widgets {
namespace {

const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

std::unique_ptr<SoundPanelWidget> Panel(const std::string& picture, toolkit::PicturePtr decoded) {
  SoundPanelWidgetOptions o;
  o.SoundName = "Airhorn";
  o.BackgroundImagePath = picture;
  o.BackgroundPicture = std::move(decoded);
  o.TextColor = Color::RGBA(255, 255, 255, 255);
  o.ProgressColor = Color::RGBA(0, 128, 255, 120);
  o.BorderColor = Color::RGBA(60, 60, 60, 255);
  return std::unique_ptr<SoundPanelWidget>(NewSoundPanelWidget(o));
}

// Buttons of one picture at one size share its scaled copy and its copy under the progress
// fill, at a ratio other than 1 as at 1: whether the load decoded the picture for them or
// they read it at the size they draw it.
TEST(SoundPanelAtRatio2, PanelsOfOnePictureShareTheDrawnCopies) {
  ASSERT_TRUE(kScaled);
  auto app = testing::App();
  QTemporaryDir dir;
  for (const bool decoded : {true, false}) {
    SCOPED_TRACE(decoded ? "decoded by the load" : "read at the drawn size");
    const QString file = dir.filePath(decoded ? "decoded.png" : "read.png");
    QImage img(33, 29, QImage::Format_ARGB32);
    img.fill(QColor(0, 200, 0));
    ASSERT_TRUE(img.save(file));
    toolkit::PicturePtr picture = decoded ? toolkit::LoadPicture(file.toStdString()) : nullptr;
    auto first = Panel(file.toStdString(), picture);
    auto second = Panel(file.toStdString(), picture);
    ASSERT_EQ(first->devicePixelRatioF(), 2.0);
    for (auto* p : {first.get(), second.get()}) {
      p->Resize(QSizeF(260, 0));
      p->SetProgress(0.5f);
      (void)p->grab();
    }
    ASSERT_FALSE(first->DrawnPicture().isNull());
    EXPECT_EQ(first->DrawnPicture().devicePixelRatio(), 2.0);
    EXPECT_EQ(first->DrawnPicture().size(), QSize(520, 326));
    EXPECT_EQ(first->DrawnPicture().cacheKey(), second->DrawnPicture().cacheKey()) << "each keeps its own scaled copy";
    // The sliders, of one look, share theirs too.
    auto drawn = [](SoundPanelWidget* p) { return static_cast<ScrollPassingSlider*>(p->VolumeSlider())->Drawn(); };
    ASSERT_FALSE(drawn(first.get()).isNull());
    EXPECT_EQ(drawn(first.get()).cacheKey(), drawn(second.get()).cacheKey());
    ASSERT_FALSE(first->DrawnCoveredPicture().isNull());
    EXPECT_EQ(first->DrawnCoveredPicture().cacheKey(), second->DrawnCoveredPicture().cacheKey())
        << "each keeps its own copy under the fill";
  }
}

}  // namespace
}  // namespace quenlark::ui::widgets
