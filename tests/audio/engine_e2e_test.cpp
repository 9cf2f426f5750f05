// The whole engine end to end: real speaker, cache, file opener and MP3 decoder, with SDL's disk
// driver writing what reaches the device (float stereo) into a file that the test reads back.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/core_test_fakes.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "audio/stream/stages.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"

namespace quenlark::audio {
namespace {

using testing::Eventually;

constexpr int kRate = 44100;
constexpr std::size_t kWindow = 2205;  // 50 ms

std::vector<float> ReadFloats(const std::string& path) {
  auto bytes = test_support::ReadFile(path);
  std::vector<float> out(bytes ? bytes->size() / sizeof(float) : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(float));
  return out;
}

// Mean energy per sample of a file's decoded middle (both channels), as the output gets it.
double MeanEnergyOf(const std::string& path) {
  auto file = NewDefaultFileSystem()->Open(path);
  if (!file) return 0;
  auto decoded = NewDefaultAudioDecoder()->DecodeMP3(*file);
  if (!decoded) return 0;
  std::vector<stream::Frame> frames(static_cast<std::size_t>(decoded->streamer->Len()));
  std::size_t got = 0;
  while (got < frames.size()) {
    auto [n, ok] = decoded->streamer->Stream(std::span(frames).subspan(got));
    got += static_cast<std::size_t>(n);
    if (!ok || n == 0) break;
  }
  (void)decoded->streamer->Close();
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = got / 5; i < got * 4 / 5; ++i) {
    sum += frames[i].left * frames[i].left + frames[i].right * frames[i].right;
    count += 2;
  }
  return count ? sum / static_cast<double>(count) : 0;
}

// Two overlapping instances of one multi-shot sound (noise, so that the two copies add as
// uncorrelated energies) and one looping tone: the device gets the loop alone, then the loop
// and one copy, then the loop and both copies, and after Stop silence.
TEST(EngineEndToEnd, OverlappingAndLoopingInstancesReachTheDeviceMixed) {
  test_support::TempDir dir;
  const std::string out = dir.File("out.raw");
  test_support::DiskAudioOutput disk(out);

  test_support::Mp3Options noise;
  noise.signal = test_support::Signal::Noise;
  noise.amplitude = 0.3;
  noise.seconds = 3.0;
  test_support::Mp3Options tone;
  tone.frequency = 660;
  tone.amplitude = 0.3;
  tone.seconds = 1.5;
  const std::string noisePath = dir.File("noise.mp3");
  const std::string tonePath = dir.File("tone.mp3");
  ASSERT_TRUE(test_support::GenerateMp3(noisePath, noise));
  ASSERT_TRUE(test_support::GenerateMp3(tonePath, tone));
  const double noiseEnergy = MeanEnergyOf(noisePath);
  const double toneEnergy = MeanEnergyOf(tonePath);
  ASSERT_GT(noiseEnergy, 0.005);
  ASSERT_GT(toneEnergy, 0.005);

  auto speaker = NewRealSpeaker();
  const uint64_t underrunsBefore = SpeakerUnderruns();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized());

  auto props = [](const std::string& id, const std::string& path, bool loop, bool multi) {
    CoreAudioSystemSoundProperties p;
    p.SoundID = id;
    p.FilePath = path;
    p.FileSize = 200'000;  // decoded whole and cached
    p.Loop = loop;
    p.Volume = 1.0;
    p.MultiShoot = multi;
    p.MaxInstances = 10;
    return p;
  };
  auto register_ = [&](const CoreAudioSystemSoundProperties& p) {
    auto r = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : nullptr;
  };

  auto loop = register_(props("loop", tonePath, true, false));
  ASSERT_TRUE(loop);
  loop->Play();
  ASSERT_TRUE(Eventually([&] { return loop->GetCurrentPosition() >= kRate * 3 / 10; }));
  auto first = register_(props("shot", noisePath, false, true));
  ASSERT_TRUE(first);
  first->Play();
  ASSERT_TRUE(Eventually([&] { return first->GetCurrentPosition() >= kRate / 2; }));
  auto second = register_(props("shot", noisePath, false, true));
  ASSERT_TRUE(second);
  EXPECT_EQ(engine->CountInstancesBySoundID("shot"), 2);
  second->Play();
  ASSERT_TRUE(Eventually([&] { return second->GetCurrentPosition() >= kRate / 2; }));

  engine->StopAllInstancesBySoundID("shot");
  loop->Stop();
  EXPECT_EQ(engine->CountInstancesBySoundID("shot"), 0);
  EXPECT_FALSE(engine->IsSoundRegistered(loop->GetInstanceID()));
  // A quarter of a second of output after the stop, then close the device to flush the file.
  speaker->PlayAndWait({std::make_shared<stream::Silence>(kRate / 4)});
  speaker->Close();
  engine->Exit();

  const std::vector<float> samples = ReadFloats(out);
  ASSERT_GT(samples.size(), 2u * kRate);
  const std::size_t frames = samples.size() / 2;
  const std::size_t firstSounding = static_cast<std::size_t>(test_support::FirstSoundingFrame(samples));
  std::size_t lastSounding = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (samples[2 * i] != 0.0f || samples[2 * i + 1] != 0.0f) lastSounding = i;
  }

  // Energy per 50 ms window; count the windows at each expected level of the mix.
  const double levels[] = {toneEnergy, toneEnergy + noiseEnergy, toneEnergy + 2 * noiseEnergy};
  int atLevel[3] = {0, 0, 0};
  int above = 0, starved = 0;
  for (std::size_t w = 0; (w + 1) * kWindow <= frames; ++w) {
    // A window with a gap that the starved device filled with silence says nothing of the mix.
    const bool inPlay = w * kWindow > firstSounding && (w + 1) * kWindow < lastSounding;
    if (inPlay && test_support::HasGap(samples, static_cast<int64_t>(w * kWindow), kWindow)) {
      ++starved;
      continue;
    }
    double sum = 0;
    for (std::size_t i = w * kWindow; i < (w + 1) * kWindow; ++i) {
      sum += samples[2 * i] * samples[2 * i] + samples[2 * i + 1] * samples[2 * i + 1];
    }
    const double e = sum / (2.0 * kWindow);
    for (int l = 0; l < 3; ++l) {
      if (std::abs(e - levels[l]) < 0.12 * levels[l]) ++atLevel[l];
    }
    if (e > 1.25 * levels[2]) ++above;
  }
  // About 0.3 s, 0.5 s and 0.5 s at the three levels (6, 10 and 10 windows), less the windows
  // that straddle a change.
  const std::string starvation = fmt::format("; {} windows with a gap left out, {} underruns counted by the output",
                                             starved, SpeakerUnderruns() - underrunsBefore);
  EXPECT_GE(atLevel[0], 3) << "the loop alone" << starvation;
  EXPECT_GE(atLevel[1], 5) << "the loop and one instance" << starvation;
  EXPECT_GE(atLevel[2], 5) << "the loop and both instances" << starvation;
  EXPECT_EQ(above, 0);
  // After Stop nothing more is heard: the quarter second of silence that followed is all zeros
  // (less what the output still held queued when it was closed).
  EXPECT_GE(frames - lastSounding, static_cast<std::size_t>(kRate / 4 - 2048));
}

}  // namespace
}  // namespace quenlark::audio
