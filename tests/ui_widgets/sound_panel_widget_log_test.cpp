// The sound button's debug records, read back from the structured logger's JSON output. A
// binary of its own: the logger takes its level and format from the environment once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/sound_panel_widget.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "widget_test_support.h"

namespace w = quenlark::ui::widgets;
using quenlark::Color;

namespace {

// Keeps the lines that start with a brace and drops other output. A line that fails to parse does
// not throw: it is stored as a discarded value, which Find passes over.
std::vector<nlohmann::json> Records(const std::string& out) {
  std::vector<nlohmann::json> records;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() != '{') continue;
    records.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return records;
}

// Returns the first record with this message, or null. The pointer leads into the vector, so it is
// good only while that lives unchanged.
const nlohmann::json* Find(const std::vector<nlohmann::json>& records, const std::string& msg) {
  for (const auto& r : records) {
    if (r.is_object() && r.value("msg", "") == msg) return &r;
  }
  return nullptr;
}

TEST(SoundPanelLog, RecordsWithTheirAttributes) {
  // Both variables must be set before anything logs, since the logger reads them just once.
  quenlark::test_support::ScopedEnv level("LOG_LEVEL", "debug");
  quenlark::test_support::ScopedEnv format("LOG_FORMAT", "json");
  w::testing::App();

  // Declared outside the capture, so the panel's destruction is not part of the recorded output.
  std::unique_ptr<w::SoundPanelWidget> panel;
  const auto records = Records(quenlark::test_support::CaptureStdout([&] {
    {
      w::SoundPanelWidgetOptions o;
      o.SoundName = "Gong";
      o.BackgroundColor = Color::RGBA(1, 2, 3, 255);
      o.LoopIcon = true;
      o.InitialVolume = 0.25;
      o.OnTap = [](w::SoundPanelWidget*) {};
      o.OnRightTap = [] {};
      // No volume callback is set, which is why the records below report it as missing.
      panel.reset(w::NewSoundPanelWidget(o));
    }
    // Asked before any resize, so the default size is the one logged.
    panel->MinSize();
    // Runs the posted task that moves the slider to the initial volume; the slider records checked
    // below come from it.
    w::testing::Drain();
    panel->Resize(QSizeF(300, 50));
    panel->Play();
    panel->Tapped();
  }));

  const auto* creating = Find(records, "Creating sound panel widget");
  ASSERT_NE(creating, nullptr);
  EXPECT_EQ((*creating)["soundName"], "Gong");
  EXPECT_EQ((*creating)["loopIcon"], true);
  EXPECT_EQ((*creating)["multiShootIcon"], false);
  EXPECT_EQ((*creating)["hasVolumeCallback"], false);
  EXPECT_EQ((*creating)["initialVolume"], 0.25);

  // Only the presence of each message is checked, not the order.
  for (const char* msg :
       {"Setting up sound panel widget components", "Volume slider created",
        "Background color set for sound panel widget", "Sound panel widget components setup completed",
        "Sound panel widget created", "Slider value set after widget initialization", "Volume slider changed",
        "No volume change callback set", "Sound panel widget state changed to playing", "Sound panel widget tapped",
        "Applying typography for sound panel widget", "Sound panel widget resize completed"}) {
    EXPECT_NE(Find(records, msg), nullptr) << msg;
  }

  const auto* minSize = Find(records, "Sound panel widget MinSize using default");
  ASSERT_NE(minSize, nullptr);
  EXPECT_EQ((*minSize)["defaultWidth"], 280);
  EXPECT_EQ((*minSize)["defaultHeight"], 175);
  EXPECT_EQ((*minSize)["expectedAspectRatio"], 0.625);

  const auto* resize = Find(records, "Sound panel widget resize requested");
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ((*resize)["requestedWidth"], 300);
  EXPECT_EQ((*resize)["requestedHeight"], 50);
  // The requested height of 50 is overruled by the proportion: 300 x 0.625 = 187.5.
  EXPECT_EQ((*resize)["correctHeight"], 187.5);
  EXPECT_EQ((*resize)["finalHeight"], 187.5);
  EXPECT_EQ((*resize)["aspectRatio"], 0.625);

  const auto* slider = Find(records, "Slider value set after widget initialization");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ((*slider)["setValue"], 0.25);
  EXPECT_EQ((*slider)["sliderValue"], 0.25);

  const auto* changed = Find(records, "Volume slider changed");
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ((*changed)["newVolume"], 0.25);
  // The record gives the range in volume units, 0 to 1, not in slider steps.
  EXPECT_EQ((*changed)["sliderMin"], 0);
  EXPECT_EQ((*changed)["sliderMax"], 1);
  EXPECT_EQ((*changed)["callbackExists"], false);

  // Typography at the base width, then at 300.
  int typography = 0;
  for (const auto& r : records) {
    if (r.value("msg", "") == "Applying typography for sound panel widget" && r["width"] == 300) {
      ++typography;
      // The sizes are 16 and 12 at a width of 250 and grow with it: 300 / 250 = 1.2 gives 19.2 and
      // 14.4. Neither is exact in binary, hence the tolerance.
      EXPECT_NEAR(r["nameSize"].get<double>(), 19.2, 1e-5);
      EXPECT_NEAR(r["secondarySize"].get<double>(), 14.4, 1e-5);
    }
  }
  // One resize applies the typography once; playing and tapping must not apply it again.
  EXPECT_EQ(typography, 1);
}

}  // namespace
