// The board with the real engine on SDL's disk driver: what a click plays reaches the output
// file, a second click pauses it (silence), a right click stops it.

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
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "ui/sound_board/collection_selector.h"
#include "ui/sound_board/sound_board.h"
#include "ui/sound_board/sound_grid.h"
#include "ui_sound_board/mocks.h"

namespace quenlark::ui::sound_board {
namespace {

namespace ts = quenlark::test_support;
using board_testing::ProcessUntil;

constexpr int kRate = 44100;

// The test waits on widget state by running the event loop, and notes how far the output file has
// grown at the pause and at its end. Those two frame numbers later divide the recording into a
// part that must hold the tone and a part that must be silent.
TEST(SoundBoardEndToEnd, ClickPlaysClickPausesRightClickStops) {
  auto app = board_testing::App();
  ts::TempDir dir;
  const std::string out = dir.File("out.raw");
  // Set up before the speaker is made, so that the output is already directed to the file when
  // audio starts.
  ts::DiskAudioOutput disk(out);

  ts::Mp3Options tone;
  tone.frequency = 440;
  tone.amplitude = 0.5;
  tone.seconds = 8.0;  // 128 KB: a size the cache takes
  const std::string mp3 = dir.File("tone.mp3");
  ASSERT_TRUE(ts::GenerateMp3(mp3, tone));
  // Doubled braces are fmt's escape for single ones; the lone {} takes the path. The id "t" is
  // what the button and engine lookups below use.
  ASSERT_TRUE(ts::WriteFile(
      dir.File("config.json"),
      fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[{{"id":"c1","name":"Tones","sounds":[)"
                  R"({{"id":"t","label":"Tone","file":"{}","loop":false,"multi_shoot":false,"volume":1}}]}}]}})",
                  mp3)));

  auto speaker = audio::NewRealSpeaker();
  // Read before the engine runs, so that the difference taken later counts only this test's
  // underruns.
  const uint64_t underrunsBefore = audio::SpeakerUnderruns();
  auto engine = audio::NewCoreAudioSystem(speaker, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized());

  SoundBoardOptions o;
  o.App = app;
  o.CoreAudioSystem = engine;
  o.CollectionService = collection::NewCollectionService(dir.File("config.json"));
  o.SoundInfoProvider = collection::NewSoundInfoProvider(dir.File("config.json"));
  auto board = NewSoundBoard(std::move(o));
  board->GetContainer()->resize(800, 600);
  board->GetContainer()->show();

  QComboBox* box = board->Selector()->SelectBox();
  box->setCurrentIndex(0);
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
  // itself.
  emit box->activated(0);
  ASSERT_TRUE(ProcessUntil([&] { return board->GetSoundGrid()->Button("t") != nullptr; }));
  auto* button = board->GetSoundGrid()->Button("t");
  // mouseClick aims at the centre of the widget, so the button must be laid out first.
  ASSERT_TRUE(ProcessUntil([&] { return button->isVisible() && button->width() > 0; }));
  EXPECT_TRUE(engine->IsCached("t"));  // preloaded by the board

  auto shown = [&](widgets::SVGIconWidget* icon) { return icon->CanvasObject()->isVisibleTo(button); };
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->PlayIcon()); }));
  // 0.15 of 8 seconds is 1.2 seconds, well over the fifth of a second of tone that the measurement
  // below asks for.
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() > 0.15f; }));

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->PauseIcon()); }));
  const float pausedAt = button->ProgressValue();
  const int64_t pausedFrame = ts::DiskOutputFrames(out);
  // Stay paused while the output runs on for a second.
  ASSERT_TRUE(ProcessUntil([&] { return ts::DiskOutputFrames(out) >= pausedFrame + kRate; }));
  const int64_t pauseEnd = ts::DiskOutputFrames(out);
  // Compared exactly, because a paused sound must not move at all.
  EXPECT_EQ(button->ProgressValue(), pausedAt);

  // Only a press is sent, without a release, so the stop has to happen on the press.
  QTest::mousePress(button, Qt::RightButton);
  ASSERT_TRUE(ProcessUntil([&] { return shown(button->StopIcon()); }));
  EXPECT_EQ(engine->CountInstancesBySoundID("t"), 0);
  ASSERT_TRUE(ProcessUntil([&] { return button->ProgressValue() == 0.0f; }));

  // Shut down before the file is read, so the recording is complete by then.
  speaker->Close();
  engine->Exit();

  auto read = ts::ReadDiskOutput(out);
  ASSERT_TRUE(read);
  const std::vector<float>& samples = *read;
  // Stereo samples are interleaved, two to a frame.
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  ASSERT_GE(frames, pauseEnd);

  const int64_t first = ts::FirstSoundingFrame(samples);
  ASSERT_LT(first + kRate / 5, pausedFrame) << "no sound before the pause";
  // The tone itself, left channel, from shortly after it starts to the pause, where the output
  // held sound.
  const uint64_t underruns = audio::SpeakerUnderruns() - underrunsBefore;
  // Skips 2205 frames, 50 ms, after the first sound. Start plus length comes to exactly
  // pausedFrame, so nothing after the pause is measured.
  const auto m = ts::MeasureSoundingTone(samples, 0, first + kRate / 20, pausedFrame - first - kRate / 20, kRate);
  ASSERT_GE(m.soundingFrames, kRate / 5) << "too little of the tone to judge: " << ts::StarvationNote(m, underruns);
  EXPECT_NEAR(m.tone.frequency, 440.0, 5.0) << ts::StarvationNote(m, underruns);
  // The RMS of a sine is its amplitude over the square root of two, here about 0.354.
  EXPECT_NEAR(m.tone.rms, 0.5 / std::sqrt(2.0), 0.05) << ts::StarvationNote(m, underruns);

  // Paused: after what the output still held queued, nothing but silence.
  const int64_t quietFrom = pausedFrame + kRate / 2;
  // The wait above covered at least 44100 frames and the allowance for queued sound takes 22050,
  // so at least half a second is left to test for silence.
  ASSERT_LT(quietFrom, pauseEnd);
  EXPECT_EQ(ts::SoundingFrames(samples, quietFrom, pauseEnd), 0);

  // The board goes first, and the events still pending are then drained while the engine and the
  // application are alive.
  board.reset();
  board_testing::Drain();
}

}  // namespace
}  // namespace quenlark::ui::sound_board
