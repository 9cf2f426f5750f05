// The engine through a real sound server, as users hear it: a private PulseAudio server with a
// null sink, SDL's pulseaudio driver under the real speaker, and the sink's monitor recorded by
// parec. The recording must hold the tone at its pitch and level without gaps, then silence;
// a tap on the open, silent output must reach the sink as soon as one on an output just opened.

#include <gtest/gtest.h>

#include <SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/core_test_fakes.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/sound_server.h"

namespace quenlark::audio {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

constexpr int kRate = 44100;
constexpr double kFrequency = 880.0;
constexpr double kAmplitude = 0.4;
constexpr int64_t kWindow = kRate / 50;  // 20 ms

bool SdlHasDriver(const char* name) {
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    if (std::strcmp(SDL_GetAudioDriver(i), name) == 0) return true;
  }
  return false;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double WindowRms(const std::vector<float>& samples, int channel, int64_t from, int64_t count) {
  double sum = 0;
  for (int64_t i = from; i < from + count; ++i) {
    const double v = samples[static_cast<std::size_t>(2 * i + channel)];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(SoundServerEndToEnd, ToneReachesTheServerAtItsPitchAndLevelThenSilenceAfterStop) {
  ASSERT_TRUE(SdlHasDriver("pulseaudio")) << "this SDL has no pulseaudio driver";
  auto server = test_support::SoundServer::Start(kRate);
  if (!server) GTEST_SKIP() << "no sound server could be started here: " << server.error().message();

  test_support::TempDir dir;
  test_support::Mp3Options tone;
  tone.frequency = kFrequency;
  tone.amplitude = kAmplitude;
  tone.seconds = 3.0;
  const std::string tonePath = dir.File("tone.mp3");
  ASSERT_TRUE(test_support::GenerateMp3(tonePath, tone));

  const std::string recording = dir.File("monitor.raw");
  ASSERT_TRUE((*server)->StartRecording(recording));

  test_support::ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  test_support::ScopedEnv address("PULSE_SERVER", (*server)->Address());
  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  const uint64_t underrunsBefore = SpeakerUnderruns();
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized()) << "the speaker did not open on the sound server:\n" << (*server)->LogTail();
  EXPECT_TRUE((*server)->HasPlayback());

  CoreAudioSystemSoundProperties p;
  p.SoundID = "tone";
  p.FilePath = tonePath;
  p.FileSize = 50'000;
  p.Volume = 1.0;
  auto registered = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
  ASSERT_TRUE(registered) << registered.error().message();
  auto sound = *registered;
  sound->Play();
  ASSERT_TRUE(Eventually([&] { return sound->GetCurrentPosition() >= kRate / 2; }));
  // The server plays from what it holds; a few milliseconds of it run dry, heard as gaps, the
  // moment a thread of ours is late on a busy machine.
  int64_t buffered = -1;
  for (int i = 0; i < 8; ++i) {
    buffered = std::max(buffered, (*server)->PlaybackBufferedMicros());
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_GE(buffered, 10'000) << "microseconds of audio the server holds for the program";
  ASSERT_TRUE(Eventually([&] { return sound->GetCurrentPosition() >= kRate * 6 / 5; }));
  const int64_t playedAtStop = sound->GetCurrentPosition();
  sound->Stop();
  // Long enough for what the output and the server still held, then silence to look at.
  std::this_thread::sleep_for(800ms);
  speaker->Close();
  engine->Exit();
  ASSERT_TRUE((*server)->StopRecording());

  auto recorded = test_support::ReadDiskOutput(recording);
  ASSERT_TRUE(recorded) << recorded.error().message();
  const std::vector<float>& samples = *recorded;
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  const double expectedRms = kAmplitude / std::sqrt(2.0);

  // The tone is where 20 ms windows are loud; it starts once and ends once.
  int64_t first = -1, last = -1;
  for (int64_t w = 0; (w + 1) * kWindow <= frames; ++w) {
    if (WindowRms(samples, 0, w * kWindow, kWindow) > expectedRms / 2) {
      if (first < 0) first = w;
      last = w;
    }
  }
  ASSERT_GE(first, 0) << "nothing reached the sink's monitor in " << frames << " frames";
  const int64_t begin = (first + 1) * kWindow, end = last * kWindow;  // whole windows inside
  const int64_t heard = (last - first + 1) * kWindow;
  EXPECT_GE(heard, playedAtStop - 2 * kWindow);
  EXPECT_LE(heard, playedAtStop + kRate / 2) << "the tone went on after Stop";
  ASSERT_GT(end - begin, kRate / 2);

  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    std::vector<double> pitch, level;
    std::string off;
    int64_t windows = 0, starved = 0;
    for (int64_t at = begin; at + kWindow <= end; at += kWindow) {
      ++windows;
      // A window with a run of silence is the server starved of samples (a busy machine, or an
      // underrun of ours): counted apart, not read as a wrong pitch or level.
      if (test_support::HasGap(samples, at, kWindow)) {
        ++starved;
        continue;
      }
      const auto w = test_support::MeasureTone(test_support::ChannelSamples(samples, channel, at, kWindow), kRate);
      pitch.push_back(w.frequency);
      level.push_back(w.rms);
      if (std::abs(w.rms - expectedRms) > expectedRms * 0.15 || std::abs(w.frequency - kFrequency) > kFrequency * 0.02) {
        off += fmt::format(" {:.2f} s: {:.3f} at {:.0f} Hz;", static_cast<double>(at - begin) / kRate, w.rms, w.frequency);
      }
    }
    EXPECT_NEAR(Median(pitch), kFrequency, kFrequency * 0.005);
    EXPECT_NEAR(Median(level), expectedRms, expectedRms * 0.08);
    // A loaded machine may starve the server for a few windows; a quarter of them is gaps users
    // hear, whatever the cause. Of the windows that hold sound, one in ten may be off.
    EXPECT_LE(starved * 4, windows) << "the server was starved: " << starved << " of " << windows
                                    << " 20 ms windows hold gaps of silence; the output counted "
                                    << SpeakerUnderruns() - underrunsBefore << " underruns";
    EXPECT_LE(std::count(off.begin(), off.end(), ';') * 10, std::ssize(level))
        << "20 ms windows without a gap off the tone's level or pitch:" << off;
    const auto whole = test_support::MeasureTone(test_support::ChannelSamples(samples, channel, begin, end - begin), kRate);
    EXPECT_LT(whole.peak, kAmplitude * 1.15);
  }

  // After the tone's last window (and a window for it to fade), the sink hears nothing at all.
  const int64_t quietFrom = (last + 2) * kWindow;
  ASSERT_GE(frames - quietFrom, kRate / 4) << "too little was recorded after Stop";
  int64_t loud = 0;
  for (int64_t i = quietFrom; i < frames; ++i) {
    if (std::abs(samples[2 * i]) > 1e-4f || std::abs(samples[2 * i + 1]) > 1e-4f) ++loud;
  }
  EXPECT_EQ(loud, 0) << "frames sounding after the tone ended";
}

// From Play to the first sound at the sink, in milliseconds; nullopt when none came.
std::optional<double> TapToSink(test_support::SoundServer& server, CoreAudioSystem& engine,
                                const CoreAudioSystemSoundProperties& p) {
  server.ArmListener();
  const auto t0 = std::chrono::steady_clock::now();
  auto registered = engine.RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
  if (!registered) return std::nullopt;
  (*registered)->Play();
  const auto heard = server.WaitHeard(5s);
  (*registered)->Stop();
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - t0).count();
}

// Silence handed to the server while nothing plays waits at the sink ahead of the next sound.
// The server's queue is looked at directly; the taps are compared with taps on an output whose
// device was closed for silence and opens with the sound, so that a loaded machine, which slows
// both, does not decide: the queued silence costs a tap on the open device a whole request
// (over 20 ms) more, whatever the load, and the margin is short of that. A sound not yet cached
// is decoded as it plays and may take a little longer on a busy machine. (Whether the silence
// mixed before its first frames are ready reaches the server is a race with the decode, lost
// in about a third of the taps: the benchmark shows it, the median here does not.)
TEST(SoundServerEndToEnd, TapOnTheOpenSilentOutputIsHeardAsSoonAsOnAFreshlyOpenedOne) {
  ASSERT_TRUE(SdlHasDriver("pulseaudio")) << "this SDL has no pulseaudio driver";
  auto server = test_support::SoundServer::Start(kRate);
  if (!server) GTEST_SKIP() << "no sound server could be started here: " << server.error().message();
  ASSERT_TRUE((*server)->StartListening());

  test_support::TempDir dir;
  test_support::Mp3Options tone;
  tone.frequency = kFrequency;
  tone.amplitude = kAmplitude;
  const std::string tonePath = dir.File("tone.mp3");
  ASSERT_TRUE(test_support::GenerateMp3(tonePath, tone));

  test_support::ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  test_support::ScopedEnv address("PULSE_SERVER", (*server)->Address());
  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized()) << "the speaker did not open on the sound server:\n" << (*server)->LogTail();
  CoreAudioSystemSoundProperties p;
  p.SoundID = "tap";
  p.FilePath = tonePath;
  p.FileSize = 200'000;  // cached: no decoding at the tap
  p.Volume = 1.0;
  ASSERT_TRUE(engine->PreloadSound(p.SoundID, p.FilePath, p.FileSize));

  constexpr int kTaps = 7;
  const uint64_t underrunsBefore = SpeakerUnderruns();
  std::vector<double> open, uncached, streamed, closed;
  std::vector<double> queuedWhileSilent;
  for (int i = 0; i < 3 * kTaps; ++i) {
    // Well after the last sound, well before the device closes for silence.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(SpeakerDeviceOpen());
    queuedWhileSilent.push_back(static_cast<double>((*server)->PlaybackBufferedMicros()));
    CoreAudioSystemSoundProperties tap = p;
    std::vector<double>* into = &open;
    if (i % 3 == 1) {
      tap.SoundID = fmt::format("not-cached-{}", i);
      into = &uncached;
    } else if (i % 3 == 2) {
      // As large as a file read while it plays: mixed ahead on the mixing thread.
      tap.SoundID = fmt::format("streamed-{}", i);
      tap.FileSize = STREAMING_THRESHOLD + 1;
      into = &streamed;
    }
    auto ms = TapToSink(**server, *engine, tap);
    ASSERT_TRUE(ms) << "a tap on the open output was not heard";
    into->push_back(*ms);
  }
  // Each tap's sound stopped, the device closes again at once.
  SetSpeakerIdleClose(50ms);
  for (int i = 0; i < kTaps; ++i) {
    ASSERT_TRUE(Eventually([] { return !SpeakerDeviceOpen(); }));
    std::this_thread::sleep_for(100ms);
    auto ms = TapToSink(**server, *engine, p);
    ASSERT_TRUE(ms) << "a tap on the closed output was not heard";
    closed.push_back(*ms);
  }
  SetSpeakerIdleClose(2000ms);
  const uint64_t underruns = SpeakerUnderruns() - underrunsBefore;
  speaker->Close();
  engine->Exit();

  // The server asks for two blocks at once when its queue has run dry; the sound's second must
  // be ready by then, or it is heard with a gap. A late thread or two on a busy machine may be
  // let go.
  EXPECT_LE(underruns, 2u) << "times the device found the ring dry while a tap played";
  // The median: a thread late on a busy machine may leave one reading high, while silence kept
  // queued holds a whole request (about 17 ms here) at every reading.
  EXPECT_LT(Median(queuedWhileSilent), 10'000)
      << "microseconds of silence the server held ahead of the next sound: " << fmt::format("{}", fmt::join(queuedWhileSilent, " "));
  const std::string taps = fmt::format("open {}, not cached {}, streamed {}, closed {}", fmt::join(open, " "),
                                       fmt::join(uncached, " "), fmt::join(streamed, " "), fmt::join(closed, " "));
  EXPECT_LT(Median(open), Median(closed) + 12.0) << "milliseconds from Play to the sink: " << taps;
  EXPECT_LT(Median(uncached), Median(closed) + 18.0) << "milliseconds from Play to the sink: " << taps;
  EXPECT_LT(Median(streamed), Median(closed) + 12.0) << "milliseconds from Play to the sink: " << taps;
}

}  // namespace
}  // namespace quenlark::audio
