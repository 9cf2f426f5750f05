// The whole program in one process, built as the start-up builds it: the real engine on SDL's
// disk driver, the real services on a temporary configuration, and the main window. Choosing
// the collection and clicking a sound plays its tone into the output file; a second click
// pauses it (silence); a right click stops it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "config/app_config_service.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/qt_events.h"
#include "ui/application_manager.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/sound_board.h"
#include "ui/sound_board/sound_grid.h"
#include "ui/widgets/sound_panel_widget.h"

namespace quenlark::ui {
namespace {

namespace ts = quenlark::test_support;
using ts::ProcessUntil;

constexpr int kRate = 44100;
constexpr int kBoundMs = 60000;  // a hang, not a timing: the machine may be loaded

std::string SoundEntry(const std::string& id, const std::string& label, const std::string& file) {
  return fmt::format(R"({{"id":"{}","label":"{}","file":"{}","loop":false,"multi_shoot":false,"volume":1}})", id,
                     label, file);
}

TEST(ApplicationEndToEnd, ChosenCollectionsSoundPlaysPausesAndStops) {
  ts::TempDir dir;
  const std::string out = dir.File("out.raw");
  ts::DiskAudioOutput disk(out);

  // Two tones, so the output shows which button was played.
  ts::Mp3Options low;
  low.frequency = 440;
  low.seconds = 8.0;  // 128 KB: a size the cache takes
  ts::Mp3Options high = low;
  high.frequency = 660;
  ASSERT_TRUE(ts::GenerateMp3(dir.File("low.mp3"), low));
  ASSERT_TRUE(ts::GenerateMp3(dir.File("high.mp3"), high));
  const std::string configPath = dir.File("config.json");
  ASSERT_TRUE(ts::WriteFile(
      configPath,
      fmt::format(R"({{"audio":{{"sampleRate":{}}},"collections":[)"
                  R"({{"id":"c0","name":"Empty","sounds":[]}},)"
                  R"({{"id":"c1","name":"Tones","sounds":[{},{}]}}]}})",
                  kRate, SoundEntry("low", "Low", dir.File("low.mp3")),
                  SoundEntry("high", "High", dir.File("high.mp3")))));

  // As the start-up does it.
  auto configService = config::NewAppConfigService(configPath);
  auto speaker = audio::NewRealSpeaker();
  std::shared_ptr<audio::CoreAudioSystemInterface> engine = audio::NewCoreAudioSystem(
      speaker, audio::NewDefaultCache(), audio::NewDefaultFileSystem(), audio::NewDefaultAudioDecoder());
  Result<int64_t> rate = configService->GetSampleRate();
  ASSERT_TRUE(rate);
  ASSERT_EQ(*rate, kRate);
  const uint64_t underrunsBefore = audio::SpeakerUnderruns();
  engine->Initialize(static_cast<int>(*rate));
  ASSERT_TRUE(engine->Initialized());

  auto manager = NewApplicationManager(SoundboardUIOptions{
      .App = toolkit::NewApplication("com.quenlark.test.ui"),
      .SoundInfoProvider = collection::NewSoundInfoProvider(configPath),
      .CollectionService = collection::NewCollectionService(configPath),
      .ThemeName = "",
      .SplashOptions = nullptr,
      .CoreAudioSystem = engine,
      .MainWindowTitle = kDefaultMainWindowTitle,
  });
  // What the start-up without a splash does before its event loop; ProcessUntil is the loop here.
  application_window::ApplicationWindow* window = manager->GetApplicationWindow();
  window->ShowSoundBoard();
  ASSERT_TRUE(ProcessUntil([&] { return window->IsVisible() && window->GetWindow()->isVisible(); }, kBoundMs));
  const std::shared_ptr<sound_board::SoundBoard>& board = window->SoundBoardView();
  ASSERT_EQ(window->CurrentContent(), board->GetContainer());

  // The user's choice in the drop-down.
  QComboBox* box = board->Selector()->SelectBox();
  ASSERT_TRUE(ProcessUntil([&] { return box->findText("Tones") >= 0; }, kBoundMs));
  const int tones = box->findText("Tones");
  box->setCurrentIndex(tones);
  emit box->activated(tones);
  ASSERT_TRUE(ProcessUntil([&] { return board->GetSoundGrid()->Button("high") != nullptr; }, kBoundMs));
  widgets::SoundPanelWidget* button = board->GetSoundGrid()->Button("high");
  ASSERT_TRUE(ProcessUntil([&] { return button->isVisible() && button->width() > 0; }, kBoundMs));
  ASSERT_TRUE(ProcessUntil([&] { return engine->IsCached("high"); }, kBoundMs));

  auto shown = [&](widgets::SVGIconWidget* icon) { return icon->CanvasObject()->isVisibleTo(button); };
  EXPECT_TRUE(shown(button->StopIcon()));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->PlayIcon()); }, kBoundMs));
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() > 0.15f; }, kBoundMs));
  EXPECT_EQ(engine->CountInstancesBySoundID("low"), 0);

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->PauseIcon()); }, kBoundMs));
  const float pausedAt = button->ProgressValue();
  const int64_t pausedFrame = ts::DiskOutputFrames(out);
  // Stay paused while the output runs on for a second.
  ASSERT_TRUE(ProcessUntil([&] { return ts::DiskOutputFrames(out) >= pausedFrame + kRate; }, kBoundMs));
  const int64_t pauseEnd = ts::DiskOutputFrames(out);
  EXPECT_EQ(button->ProgressValue(), pausedAt);

  QTest::mousePress(button, Qt::RightButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->StopIcon()); }, kBoundMs));
  EXPECT_FALSE(shown(button->PlayIcon()));
  EXPECT_FALSE(shown(button->PauseIcon()));
  EXPECT_EQ(engine->CountInstancesBySoundID("high"), 0);
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 0.0f; }, kBoundMs));

  speaker->Close();
  engine->Exit();

  auto read = ts::ReadDiskOutput(out);
  ASSERT_TRUE(read);
  const std::vector<float>& samples = *read;
  ASSERT_GE(static_cast<int64_t>(samples.size() / 2), pauseEnd);

  const int64_t first = ts::FirstSoundingFrame(samples);
  ASSERT_LT(first + kRate / 5, pausedFrame) << "no sound before the pause";
  // The clicked sound's tone, both channels, from shortly after it starts to the pause, where
  // the output held sound.
  const uint64_t underruns = audio::SpeakerUnderruns() - underrunsBefore;
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    const auto m = ts::MeasureSoundingTone(samples, channel, first + kRate / 20, pausedFrame - first - kRate / 20, kRate);
    ASSERT_GE(m.soundingFrames, kRate / 5) << "too little of the tone to judge: " << ts::StarvationNote(m, underruns);
    EXPECT_NEAR(m.tone.frequency, 660.0, 7.0) << ts::StarvationNote(m, underruns);
    EXPECT_NEAR(m.tone.rms, 0.5 / std::sqrt(2.0), 0.05) << ts::StarvationNote(m, underruns);
  }

  // Paused: after what the output still held queued, nothing but silence.
  const int64_t quietFrom = pausedFrame + kRate / 2;
  ASSERT_LT(quietFrom, pauseEnd);
  EXPECT_EQ(ts::SoundingFrames(samples, quietFrom, pauseEnd), 0);

  manager.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace quenlark::ui
