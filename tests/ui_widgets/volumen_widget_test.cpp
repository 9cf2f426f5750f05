/*
 * Drives a volume widget through its bound value and its slider, and checks the text, the slider's
 * position and the volumes reported. Listeners run from the event loop, so the fixture drains it
 * after building the widget and after each SetVolume; a case that moves the slider or the binding
 * itself must drain too before it looks.
 */
#include "ui/widgets/volumen_widget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <vector>

#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;

namespace {

struct Fixture {
  explicit Fixture(double volume, double lo = 0, double hi = 1) {
    w::testing::App();
    w::VolumeWidgetOptions opts;
    opts.Volume = volume;
    opts.MinVolume = lo;
    opts.MaxVolume = hi;
    opts.OnChanged = [this](double v) { calls.push_back(v); };
    widget.reset(w::NewVolumeWidget(opts));
    w::testing::Drain();
  }
  void Set(double v) {
    widget->SetVolume(v);
    w::testing::Drain();
  }
  std::unique_ptr<w::VolumeWidget> widget;
  std::vector<double> calls;
};

TEST(VolumeWidget, TruncationTable) {
  struct Case {
    double in, truncated;
    const char* text;
  };
  // Truncation goes toward zero, while the text rounds the value as given: -0.99 gives -0.9 but
  // "-1.0". The double for -0.35 lies slightly nearer zero, hence "-0.3".
  const Case cases[] = {
      {0.79, 0.7, "0.8"}, {0.73, 0.7, "0.7"}, {0.75, 0.7, "0.8"}, {0.5, 0.5, "0.5"},  {1.0, 1.0, "1.0"},
      {0.0, 0.0, "0.0"},  {0.05, 0.0, "0.1"}, {-0.35, -0.3, "-0.3"}, {-0.99, -0.9, "-1.0"},
  };
  // The range reaches down to -1 so that the negative rows lie inside it.
  Fixture f(0.5, -1, 1);
  for (const auto& c : cases) {
    f.Set(c.in);
    EXPECT_DOUBLE_EQ(f.widget->GetVolume(), c.truncated) << c.in;
    EXPECT_EQ(f.widget->Text, c.text) << c.in;
    EXPECT_EQ(f.widget->Label()->text().toStdString(), c.text) << c.in;
  }
}

TEST(VolumeWidget, ReportsOnlyChangesAwayFromTheInitialVolume) {
  Fixture f(0.5);
  EXPECT_TRUE(f.calls.empty());  // the listener's first run
  EXPECT_EQ(f.widget->Text, "0.5");
  f.Set(0.8);
  ASSERT_EQ(f.calls, std::vector<double>{0.8});
  f.Set(0.5);
  EXPECT_EQ(f.calls.size(), 1u);  // back at the start: nothing, although 0.8 was reported
  f.Set(0.5);
  EXPECT_EQ(f.calls.size(), 1u);  // the same value is no change
  f.Set(0.79);
  // The callback gets the truncated volume, 0.7, though the text would round 0.79 up.
  EXPECT_EQ(f.calls.back(), 0.7);
}

// The starting volume is compared in tenths: 0.73 counts as 0.7, so setting 0.7 reports nothing.
TEST(VolumeWidget, StoredVolumeWithTwoDecimalsIsNoChange) {
  Fixture f(0.73);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.widget->Text, "0.7");
  f.Set(0.7);
  EXPECT_TRUE(f.calls.empty());
  f.Set(0.9);
  EXPECT_EQ(f.calls, std::vector<double>{0.9});
}

TEST(VolumeWidget, SliderMovesInTenthsAndFollowsTheValue) {
  Fixture f(0.5);
  QSlider* s = f.widget->Slider();
  EXPECT_EQ(s->minimum(), 0);
  EXPECT_EQ(s->maximum(), 10);
  EXPECT_EQ(s->value(), 5);
  s->setValue(3);  // as a user's move
  w::testing::Drain();
  EXPECT_EQ(f.widget->Text, "0.3");
  EXPECT_EQ(f.calls, std::vector<double>{0.3});
  f.Set(0.9);
  EXPECT_EQ(s->value(), 9);
  // Every tick truncates to itself.
  for (int tick = 0; tick <= 10; ++tick) EXPECT_DOUBLE_EQ(w::TruncateToTenth(tick / 10.0), tick / 10.0) << tick;
}

// The slider holds whole tenths only, so 0.73 puts it at 7. Writing that position back would turn
// the stored value into 0.7.
TEST(VolumeWidget, SliderFollowingAValueDoesNotOverwriteIt) {
  Fixture f(0.73);
  EXPECT_EQ(f.widget->Slider()->value(), 7);
  EXPECT_DOUBLE_EQ(f.widget->Binding()->Get(), 0.73);
}

TEST(BoundFloat, PostsChangesAndSkipsEqualValues) {
  w::testing::App();
  auto b = w::BoundFloat::New(1.0);
  std::vector<double> seen;
  auto id = b->AddListener([&] { seen.push_back(b->Get()); });
  EXPECT_TRUE(seen.empty());  // posted, not inline
  w::testing::Drain();
  EXPECT_EQ(seen, std::vector<double>{1.0});
  b->Set(1.0);
  w::testing::Drain();
  EXPECT_EQ(seen.size(), 1u);
  b->Set(2.0);
  w::testing::Drain();
  EXPECT_EQ(seen, (std::vector<double>{1.0, 2.0}));
  b->Set(3.0);
  // The run for 3.0 is already posted but not yet delivered; removing the listener must stop it
  // too.
  b->RemoveListener(id);
  w::testing::Drain();
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
