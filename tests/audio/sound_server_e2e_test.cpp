// The engine through a real sound server, as users hear it: a private PulseAudio server, or a
// private PipeWire stack as desktops run it (through pipewire-pulse with SDL's pulseaudio driver,
// or through SDL's pipewire driver), each with a null sink whose monitor parec records. The
// recording must hold the tone at its pitch and level without gaps, then silence; a tap on the
// open, silent output must reach the sink as soon as one on an output just opened, and well
// ahead of paplay; a tap after the server restarts must be heard.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/core_test_fakes.h"
#include "audio/file_system.h"
#include "audio/core_sound.h"
#include "audio/speaker_api.h"
#include "audio/stream_components.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace quenlark::audio {
namespace {

using namespace std::chrono_literals;
using test_support::SoundServer;
using testing::Eventually;

constexpr int kRate = 44100;  // the engine's

// A plain client beside the program asks for the program's block, and is started before the
// program opens its output, so that its connection does not fall in the program's first moments.
void StartPlainClientBeside(test_support::SoundServer& server, double seconds) {
  if (auto st = server.StartPlainClient(seconds, server.ProgramBlock(), kRate); !st) ADD_FAILURE() << st.error().message();
}
constexpr double kFrequency = 880.0;
constexpr double kAmplitude = 0.4;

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

struct ServerCase {
  const char* name;
  SoundServer::Kind kind;
  const char* driver;  // SDL_AUDIODRIVER
  int sinkRate;        // PipeWire's at its default
};

const ServerCase kPulseAudio{"PulseAudio", SoundServer::Kind::PulseAudio, "pulseaudio", 44100};
const ServerCase kPipeWirePulse{"PipeWireThroughPulse", SoundServer::Kind::PipeWire, "pulseaudio", 48000};
const ServerCase kPipeWireNative{"PipeWireNative", SoundServer::Kind::PipeWire, "pipewire", 48000};

std::string CaseName(const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; }
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// The suite's tone, seconds long, as an MP3 in dir; empty when it could not be made.
std::string MakeTone(const test_support::TempDir& dir, double seconds) {
  test_support::Mp3Options tone;
  tone.frequency = kFrequency;
  tone.amplitude = kAmplitude;
  tone.seconds = seconds;
  const std::string path = dir.File("tone.mp3");
  return test_support::GenerateMp3(path, tone) ? path : std::string();
}

// The engine's properties of a sound of the file at full volume; size decides whether it is
// decoded whole (the cache's range) or read as it plays.
CoreAudioSystemSoundProperties SoundOf(const std::string& id, const std::string& path, int64_t size) {
  CoreAudioSystemSoundProperties p;
  p.SoundID = id;
  p.FilePath = path;
  p.FileSize = size;
  p.Volume = 1.0;
  return p;
}

// Times the output's own threads (SDL's device thread and the mixing thread) were switched in,
// voluntarily or not, since the process started.
uint64_t OutputThreadSwitches() {
  uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("SDLAudioP", 0) != 0 && name != "mixer") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// The nice value of the thread that ran the device's callback last; 100 before any call.
std::atomic<int> callbackNice{100};
void NoteCallbackNice(void*, const stream::Frame*, std::size_t) {
  callbackNice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), std::memory_order_relaxed);
}

// Whether this process may raise a thread's priority (root, or a nice limit that allows it).
bool MayRaiseThreads() {
  bool may = false;
  std::thread([&] { may = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -1) == 0; }).join();
  return may;
}

// A server that cannot start here is a skip on a developer's machine, a failure in CI, where the
// packages are there and a broken start-up must not pass unseen.
#define QUENLARK_START_OR_SKIP(server, ...)                                                   \
  auto server##_started = SoundServer::Start(__VA_ARGS__);                                    \
  if (!server##_started) {                                                                    \
    const char* ci = std::getenv("CI");                                                      \
    if (ci && std::string_view(ci) == "true") FAIL() << server##_started.error().message();  \
    GTEST_SKIP() << "no sound server could be started here: " << server##_started.error().message(); \
  }                                                                                           \
  std::unique_ptr<SoundServer> server = std::move(*server##_started)

// Fails the test with the reason when the sink's monitor cannot be listened to.
#define QUENLARK_LISTEN_OR_FAIL(server)                                 \
  if (auto listening = (server).StartListening(); !listening) { \
    FAIL() << listening.error().message();                              \
  }

// The engine's output pointed at the server by the case's driver.
class SoundServerEndToEnd : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SdlHasDriver(GetParam().driver)) << "this SDL has no " << GetParam().driver << " driver";
    QUENLARK_START_OR_SKIP(started, GetParam().sinkRate, GetParam().kind);
    server = std::move(started);
    env = server->UseAsClient();
    env.push_back(std::make_unique<test_support::ScopedEnv>("SDL_AUDIODRIVER", GetParam().driver));
  }

  std::unique_ptr<SoundServer> server;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
};

INSTANTIATE_TEST_SUITE_P(, SoundServerEndToEnd, ::testing::Values(kPulseAudio, kPipeWirePulse, kPipeWireNative),
                         CaseName);

TEST_P(SoundServerEndToEnd, ToneReachesTheServerAtItsPitchAndLevelThenSilenceAfterStop) {
  const int sinkRate = server->Rate();
  const int64_t window = sinkRate / 50;  // 20 ms
  test_support::TempDir dir;
  const std::string tonePath = MakeTone(dir, 3.0);
  ASSERT_TRUE(!tonePath.empty());

  const std::string recording = dir.File("monitor.raw");
  if (auto st = server->StartRecording(recording); !st) FAIL() << st.error().message();

  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  const uint64_t underrunsBefore = SpeakerUnderruns();
  // Beside the tone, at the same moments of the machine, into a sink of its own.
  StartPlainClientBeside(*server, 2.5);
  callbackNice.store(100);
  SetDeviceObserver(&NoteCallbackNice, nullptr);
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized()) << "the speaker did not open on the sound server:\n" << server->LogTail();
  EXPECT_TRUE(server->HasPlayback());

  auto registered = engine->RegisterNewSound(SoundOf("tone", tonePath, 50'000), std::make_shared<CoreSoundCallbacks>());
  ASSERT_TRUE(registered) << registered.error().message();
  auto sound = *registered;
  sound->Play();
  ASSERT_TRUE(Eventually([&] { return sound->GetCurrentPosition() >= kRate / 2; }));
  // The desktop's mixer names the program and its stream.
  auto streams = server->PlaybackStreams();
  ASSERT_TRUE(streams) << streams.error().message();
  EXPECT_NE(streams->find("application.name = \"Quenlark\""), std::string::npos) << *streams;
  EXPECT_NE(streams->find("media.name = \"Sound board\""), std::string::npos) << *streams;
  // The server plays from what it holds; a few milliseconds of it run dry, heard as gaps, the
  // moment a thread of ours is late on a busy machine. PipeWire runs its whole graph at the
  // period the stream asks for: a cycle of a few milliseconds missed on a busy machine is a gap.
  if (GetParam().kind == SoundServer::Kind::PulseAudio) {
    int64_t buffered = -1;
    for (int i = 0; i < 8; ++i) {
      buffered = std::max(buffered, server->PlaybackBufferedMicros());
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_GE(buffered, 10'000) << "microseconds of audio the server holds for the program";
  } else {
    EXPECT_GE(server->PlaybackPeriodMicros(), 10'000) << "microseconds of the period the program's stream asks for";
  }
  ASSERT_TRUE(Eventually([&] { return sound->GetCurrentPosition() >= kRate * 6 / 5; }));
  // The memory mix is made on the thread that calls back, whoever's it is (SDL's pipewire driver
  // calls from PipeWire's loop thread): on a busy machine it must not wait behind every other
  // program's threads for the server's cycle.
  SetDeviceObserver(nullptr, nullptr);
  if (MayRaiseThreads()) {
    EXPECT_LT(callbackNice.load(), 0) << "the nice value of the thread that mixes the device's blocks";
  }
  const int64_t playedAtStop = sound->GetCurrentPosition();
  sound->Stop();
  // Long enough for what the output and the server still held, then silence to look at.
  std::this_thread::sleep_for(800ms);
  speaker->Close();
  engine->Exit();
  ASSERT_TRUE(server->StopRecording());

  auto recorded = test_support::ReadDiskOutput(recording);
  ASSERT_TRUE(recorded) << recorded.error().message();
  const std::vector<float>& samples = *recorded;
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  const double expectedRms = kAmplitude / std::sqrt(2.0);

  // The tone is where 20 ms windows are loud; it starts once and ends once.
  int64_t first = -1, last = -1;
  for (int64_t w = 0; (w + 1) * window <= frames; ++w) {
    if (WindowRms(samples, 0, w * window, window) > expectedRms / 2) {
      if (first < 0) first = w;
      last = w;
    }
  }
  ASSERT_GE(first, 0) << "nothing reached the sink's monitor in " << frames << " frames";
  const int64_t begin = (first + 1) * window, end = last * window;  // whole windows inside
  const int64_t heard = (last - first + 1) * window;
  // The engine's frames against the sink's: seconds.
  const double heardSeconds = static_cast<double>(heard) / sinkRate;
  const double playedSeconds = static_cast<double>(playedAtStop) / kRate;
  EXPECT_GE(heardSeconds, playedSeconds - 0.04);
  EXPECT_LE(heardSeconds, playedSeconds + 0.5) << "the tone went on after Stop";
  ASSERT_GT(end - begin, sinkRate / 2);
  // A loaded machine may starve the server for a few cycles: no more gaps than a plain client
  // beside the tone met.
  auto plain = server->PlainClientGaps();
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(test_support::GapsBeyondAPlainClient(test_support::CountGaps(samples, sinkRate, 10.0), *plain), "")
      << "the output counted " << SpeakerUnderruns() - underrunsBefore << " underruns";

  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    std::vector<double> pitch, level;
    std::string off;
    for (int64_t at = begin; at + window <= end; at += window) {
      // A window with a run of silence is the server starved of samples (a busy machine, or an
      // underrun of ours): judged above as gaps, not read as a wrong pitch or level.
      if (test_support::HasGap(samples, at, window)) continue;
      const auto w = test_support::MeasureTone(test_support::ChannelSamples(samples, channel, at, window), sinkRate);
      pitch.push_back(w.frequency);
      level.push_back(w.rms);
      if (std::abs(w.rms - expectedRms) > expectedRms * 0.15 || std::abs(w.frequency - kFrequency) > kFrequency * 0.02) {
        off += fmt::format(" {:.2f} s: {:.3f} at {:.0f} Hz;", static_cast<double>(at - begin) / sinkRate, w.rms, w.frequency);
      }
    }
    EXPECT_NEAR(Median(pitch), kFrequency, kFrequency * 0.005);
    EXPECT_NEAR(Median(level), expectedRms, expectedRms * 0.08);
    // Of the windows that hold sound, one in ten may be off.
    EXPECT_LE(std::count(off.begin(), off.end(), ';') * 10, std::ssize(level))
        << "20 ms windows without a gap off the tone's level or pitch:" << off;
    const auto whole = test_support::MeasureTone(test_support::ChannelSamples(samples, channel, begin, end - begin), sinkRate);
    EXPECT_LT(whole.peak, kAmplitude * 1.15);
  }

  // After the tone's last window (and a window for it to fade), the sink hears nothing at all.
  const int64_t quietFrom = (last + 2) * window;
  ASSERT_GE(frames - quietFrom, sinkRate / 4) << "too little was recorded after Stop";
  int64_t loud = 0;
  for (int64_t i = quietFrom; i < frames; ++i) {
    if (std::abs(samples[2 * i]) > 1e-4f || std::abs(samples[2 * i + 1]) > 1e-4f) ++loud;
  }
  EXPECT_EQ(loud, 0) << "frames sounding after the tone ended";
}

// The engine opened, and a 3 s tone registered and played at once; the server stopped for
// freeze just after the opening, when set. What reached the sink and the log meanwhile.
struct PlayedAtOpening {
  test_support::Gaps heard;
  std::string log;
  int block = 0;  // the device's frames per callback
};
PlayedAtOpening PlayRightAfterOpening(SoundServer& server, std::chrono::milliseconds freeze) {
  PlayedAtOpening out;
  test_support::TempDir dir;
  const std::string tonePath = MakeTone(dir, 3.0);
  EXPECT_TRUE(!tonePath.empty());
  const std::string recording = dir.File("monitor.raw");
  if (auto st = server.StartRecording(recording); !st) {
    ADD_FAILURE() << st.error().message();
    return out;
  }
  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  auto done = std::make_shared<std::atomic<bool>>(false);
  // A plain client beside the tone, at the same moments of the machine; not while frozen.
  if (freeze.count() == 0) StartPlainClientBeside(server, 3.3);
  out.log = test_support::CaptureStdout([&] {
    engine->Initialize(kRate);
    ASSERT_TRUE(engine->Initialized());
    if (freeze.count() > 0) {
      ASSERT_TRUE(server.Freeze(freeze));
    }
    const auto p = SoundOf("tone", tonePath, 50'000);
    auto callbacks = std::make_shared<CoreSoundCallbacks>();
    callbacks->OnFinish = [done](CoreSoundInterface&) { done->store(true); };
    auto registered = engine->RegisterNewSound(p, callbacks);
    ASSERT_TRUE(registered) << registered.error().message();
    (*registered)->Play();
    out.block = SpeakerDeviceBlock();
    EXPECT_TRUE(Eventually([&] { return done->load(); })) << "the tone did not play to its end";
    std::this_thread::sleep_for(300ms);
    speaker->Close();
    engine->Exit();
  });
  EXPECT_TRUE(server.StopRecording());
  auto recorded = test_support::ReadDiskOutput(recording);
  EXPECT_TRUE(recorded) << recorded.error().message();
  if (recorded) out.heard = test_support::CountGaps(*recorded, server.Rate(), 10.0);
  std::cout << fmt::format("heard {:.2f} s, {} gaps of 10 ms or more, longest {:.0f} ms:{}\n", out.heard.soundSeconds,
                           out.heard.gaps, out.heard.longestMs, out.heard.where);
  return out;
}

// The first callbacks of a device just opened and its hold must not miss each other.
TEST_P(SoundServerEndToEnd, SoundPlayedRightAfterTheOutputOpensIsHeardWhole) {
  const auto played = PlayRightAfterOpening(*server, 0ms);
  EXPECT_EQ(played.log.find("audio device lost"), std::string::npos) << played.log;
  // What was heard and the gaps that held it up make the tone, even when the last of it was
  // still on its way at the close.
  EXPECT_GE(played.heard.soundSeconds + played.heard.gapMs / 1000, 2.95);
  auto plain = server->PlainClientGaps();
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(played.block, server->ProgramBlock()) << "the plain client asked for another block";
  EXPECT_EQ(test_support::GapsBeyondAPlainClient(played.heard, *plain), "");
}

// A server slow to serve the stream just made (PulseAudio has been seen to wait over a second
// before its first requests) is no lost device: opened again, the new stream would meet the same
// wait, and the sound would be heard in blips. Stopped, the server drops what it should have
// played meanwhile; the tone is heard once it serves again.
TEST_P(SoundServerEndToEnd, SoundPlayedAsTheOutputOpensOnASlowServerIsNotTakenForLost) {
  const auto played = PlayRightAfterOpening(*server, 900ms);
  EXPECT_EQ(played.log.find("audio device lost"), std::string::npos) << played.log;
  EXPECT_GE(played.heard.soundSeconds, 1.5);
}

// The sound example's way: the output opened at one size, opened again at another, and a loop
// of a file read as it plays started at once.
TEST_P(SoundServerEndToEnd, OutputOpenedTwiceThenALoopIsHeardWhole) {
  test_support::TempDir dir;
  const std::string tonePath = MakeTone(dir, 1.3);
  ASSERT_TRUE(!tonePath.empty());
  const std::string recording = dir.File("monitor.raw");
  if (auto st = server->StartRecording(recording); !st) FAIL() << st.error().message();

  const uint64_t underrunsBefore = SpeakerUnderruns();
  auto speaker = NewRealSpeaker();
  int block = 0;
  StartPlainClientBeside(*server, 5.5);
  const std::string log = test_support::CaptureStdout([&] {
    ASSERT_TRUE(speaker->Init(stream::SampleRate{kRate}, kRate));
    auto file = NewDefaultFileSystem()->Open(tonePath);
    ASSERT_TRUE(file);
    auto decoded = NewDefaultAudioDecoder()->DecodeMP3(*file);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(speaker->Init(stream::SampleRate{kRate}, kRate / 10));
    auto chain = NewStreamComponentsBuilder(speaker)->Build(decoded->streamer, decoded->format, true, 1.0);
    auto sound = NewCoreSound("loop", tonePath, true, 1.0, std::make_shared<CoreSoundCallbacks>(), chain);
    sound->Play();
    block = SpeakerDeviceBlock();
    std::this_thread::sleep_for(5s);
    sound->Stop();
    std::this_thread::sleep_for(300ms);
    speaker->Close();
    sound->Close();
    (void)decoded->streamer->Close();
  });
  ASSERT_TRUE(server->StopRecording());
  auto recorded = test_support::ReadDiskOutput(recording);
  ASSERT_TRUE(recorded) << recorded.error().message();
  const auto heard = test_support::CountGaps(*recorded, server->Rate(), 10.0);
  std::cout << fmt::format("heard {:.2f} s, {} gaps, longest {:.0f} ms:{}\n", heard.soundSeconds, heard.gaps,
                           heard.longestMs, heard.where);
  EXPECT_EQ(log.find("audio device lost"), std::string::npos) << log;
  // What was heard and the gaps that held it up make the 5 s, even when the last of it was still
  // on its way at the close.
  EXPECT_GE(heard.soundSeconds + heard.gapMs / 1000, 4.9);
  auto plain = server->PlainClientGaps();
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(block, server->ProgramBlock()) << "the plain client asked for another block";
  EXPECT_EQ(test_support::GapsBeyondAPlainClient(heard, *plain), "")
      << "the output counted " << SpeakerUnderruns() - underrunsBefore << " underruns";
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
// in about a third of the taps: the benchmark shows it, the median here does not.) On PipeWire,
// paplay of the same sound, started in the same run, is what a user compares with: a tap must
// take well under half its time, where queued silence would take two thirds of it or more.
TEST_P(SoundServerEndToEnd, TapOnTheOpenSilentOutputIsHeardAsSoonAsOnAFreshlyOpenedOne) {
  QUENLARK_LISTEN_OR_FAIL(*server);

  test_support::TempDir dir;
  test_support::Mp3Options tone;
  tone.frequency = kFrequency;
  tone.amplitude = kAmplitude;
  const std::string tonePath = dir.File("tone.mp3"), wavPath = dir.File("tone.wav");
  ASSERT_TRUE(test_support::GenerateMp3(tonePath, tone));
  ASSERT_TRUE(test_support::GenerateWav(wavPath, tone));

  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized()) << "the speaker did not open on the sound server:\n" << server->LogTail();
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
    if (const int64_t queued = server->PlaybackBufferedMicros(); queued >= 0) {
      queuedWhileSilent.push_back(static_cast<double>(queued));
    }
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
    auto ms = TapToSink(*server, *engine, tap);
    ASSERT_TRUE(ms) << "a tap on the open output was not heard";
    into->push_back(*ms);
  }
  // Past the spell after which a device is closed for silence. Where holding wakes nobody (the
  // pulseaudio driver) the device stays open, the server's queue dry, and the output's threads
  // do not wake; opening it again through PipeWire would cost a new stream. SDL's pipewire
  // driver runs the stream in this process, woken at every cycle: closed there, as elsewhere.
  const bool keptOpen = std::string_view(GetParam().driver) == "pulseaudio";
  std::vector<double> idle;
  uint64_t idleSwitches = 0;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(2300ms);
    const uint64_t before = OutputThreadSwitches();
    std::this_thread::sleep_for(400ms);
    idleSwitches += OutputThreadSwitches() - before;
    EXPECT_EQ(SpeakerDeviceOpen(), keptOpen);
    auto ms = TapToSink(*server, *engine, p);
    ASSERT_TRUE(ms) << "a tap on the idle output was not heard";
    idle.push_back(*ms);
  }
  // Each tap's sound stopped, the device closes again at once.
  SetSpeakerIdleClose(50ms);
  std::vector<double> paplay;
  for (int i = 0; i < kTaps; ++i) {
    ASSERT_TRUE(Eventually([] { return !SpeakerDeviceOpen(); }));
    std::this_thread::sleep_for(100ms);
    auto ms = TapToSink(*server, *engine, p);
    ASSERT_TRUE(ms) << "a tap on the closed output was not heard";
    closed.push_back(*ms);
    if (GetParam().kind == SoundServer::Kind::PipeWire) {
      std::this_thread::sleep_for(300ms);
      auto player = server->TimePlayer({"paplay", wavPath}, 5s);
      ASSERT_TRUE(player) << "paplay was not heard";
      paplay.push_back(*player);
    }
  }
  SetSpeakerIdleClose(std::nullopt);
  const uint64_t underruns = SpeakerUnderruns() - underrunsBefore;
  speaker->Close();
  engine->Exit();

  // The server asks for two blocks at once when its queue has run dry; the sound's second must
  // be ready by then, or it is heard with a gap. A late thread or two on a busy machine may be
  // let go.
  EXPECT_LE(underruns, 2u) << "times the device found the ring dry while a tap played";
  // The median: a thread late on a busy machine may leave one reading high, while silence kept
  // queued holds a whole request (about 17 ms here) at every reading. PipeWire does not tell:
  // the taps alone show it there.
  EXPECT_LT(Median(queuedWhileSilent), 10'000)
      << "microseconds of silence the server held ahead of the next sound: " << fmt::format("{}", fmt::join(queuedWhileSilent, " "));
  const std::string taps = fmt::format("open {}, not cached {}, streamed {}, idle {}, closed {}, paplay {}",
                                       fmt::join(open, " "), fmt::join(uncached, " "), fmt::join(streamed, " "),
                                       fmt::join(idle, " "), fmt::join(closed, " "), fmt::join(paplay, " "));
  std::cout << "milliseconds from Play to the sink: " << taps << "\n";
  // Every server's driver holds: a sound starts on the server's empty queue, as on a device just
  // opened, not behind a request of silence (2,048 frames on PipeWire, 46 ms here).
  EXPECT_LT(Median(open), Median(closed) + 12.0) << "milliseconds from Play to the sink: " << taps;
  EXPECT_LT(Median(uncached), Median(closed) + 18.0) << "milliseconds from Play to the sink: " << taps;
  EXPECT_LT(Median(streamed), Median(closed) + 12.0) << "milliseconds from Play to the sink: " << taps;
  if (keptOpen) {
    EXPECT_EQ(idleSwitches, 0u) << "the output's threads woke while nothing played";
    EXPECT_LT(Median(idle), Median(closed) + 12.0) << "milliseconds from Play to the sink: " << taps;
  }
  // What a user compares with: paplay of the same sound, in the same run. PulseAudio starts
  // paplay's stream in some 15 ms, too close to the taps for a ratio that a busy machine does
  // not decide: the benchmark gives it there.
  if (GetParam().kind == SoundServer::Kind::PipeWire) {
    // A fifth to a quarter of it here on both drivers, and up to two fifths in the sanitizer
    // build on a machine loaded twice over, where the taps wait for a core more than paplay's
    // start does. Queued silence made it nine tenths through pipewire-pulse and two thirds
    // through SDL's pipewire driver: half tells the two apart.
    EXPECT_LE(Median(open), Median(paplay) / 2) << "milliseconds from Play to the sink: " << taps;
    if (keptOpen) {
      EXPECT_LE(Median(idle), Median(paplay) / 2) << "milliseconds from Play to the sink: " << taps;
    }
  }
}

// A desktop restarts its sound server at log-in or when a headset is switched: the program,
// playing a loop all the while or silent with its device held, must find the server again by
// itself and be heard at the next tap. The loop is too quiet for the listener, so the tap alone
// is timed. Neither case lets a close for silence reopen the device by chance: the loop keeps
// the output busy, and the silent case keeps the device open past the restart.
class SoundServerRestart : public SoundServerEndToEnd {
 protected:
  void RestartThenTap(bool loopPlays);
};

INSTANTIATE_TEST_SUITE_P(, SoundServerRestart, ::testing::Values(kPipeWirePulse, kPipeWireNative), CaseName);

void SoundServerRestart::RestartThenTap(bool loopPlays) {
  QUENLARK_LISTEN_OR_FAIL(*server);
  test_support::TempDir dir;
  test_support::Mp3Options tone;
  tone.frequency = kFrequency;
  tone.amplitude = kAmplitude;
  const std::string tonePath = dir.File("tone.mp3"), wavPath = dir.File("tone.wav");
  ASSERT_TRUE(test_support::GenerateMp3(tonePath, tone));
  ASSERT_TRUE(test_support::GenerateWav(wavPath, tone));

  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  engine->Initialize(kRate);
  ASSERT_TRUE(engine->Initialized()) << "the speaker did not open on the sound server:\n" << server->LogTail();
  CoreAudioSystemSoundProperties p;
  p.SoundID = "tap";
  p.FilePath = tonePath;
  p.FileSize = 200'000;
  p.Volume = 1.0;
  ASSERT_TRUE(engine->PreloadSound(p.SoundID, p.FilePath, p.FileSize));
  CoreAudioSystemSoundProperties quiet = p;
  quiet.SoundID = "loop";
  quiet.Loop = true;
  quiet.Volume = 0.01;  // 0.004 at the sink: under the listener's threshold
  auto loop = engine->RegisterNewSound(quiet, std::make_shared<CoreSoundCallbacks>());
  ASSERT_TRUE(loop) << loop.error().message();
  if (loopPlays) (*loop)->Play();
  SetSpeakerIdleClose(60s);
  ASSERT_TRUE(TapToSink(*server, *engine, p)) << "a tap before the restart was not heard";
  std::this_thread::sleep_for(500ms);

  const bool pulseOnly = std::string_view(GetParam().driver) == "pulseaudio";
  auto restarted = pulseOnly ? server->RestartPulse() : server->RestartAll();
  ASSERT_TRUE(restarted) << restarted.error().message();
  const auto back = std::chrono::steady_clock::now();
  QUENLARK_LISTEN_OR_FAIL(*server);
  ASSERT_EQ((*loop)->IsPlaying(), loopPlays) << "the loop stopped with the server";

  // When the first tap is not heard in time, a few more say whether and when sound came back.
  std::string taps;
  bool inTime = false;
  for (int i = 0; i < 4 && !inTime; ++i) {
    server->ArmListener();
    const auto t0 = std::chrono::steady_clock::now();
    auto tap = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(tap) << tap.error().message();
    (*tap)->Play();
    const auto heard = server->WaitHeard(i == 0 ? 1500ms : 2500ms);
    (*tap)->Stop();
    const auto ms = [&](auto t) { return std::chrono::duration<double, std::milli>(t - back).count(); };
    if (heard) {
      inTime = i == 0 && *heard - back <= 1s;
      taps += fmt::format(" tap {} at {:.0f} ms heard at {:.0f} ms;", i + 1, ms(t0), ms(*heard));
    } else {
      taps += fmt::format(" tap {} at {:.0f} ms not heard;", i + 1, ms(t0));
    }
  }
  (*loop)->Stop();
  SetSpeakerIdleClose(std::nullopt);
  speaker->Close();
  engine->Exit();
  ASSERT_TRUE(server->TimePlayer({"paplay", wavPath}, 3s)) << "paplay is not heard after the restart either";
  EXPECT_TRUE(inTime) << "after " << (pulseOnly ? "pipewire-pulse" : "the whole PipeWire stack")
                      << " restarted (milliseconds since it answered again):" << taps;
}

TEST_P(SoundServerRestart, TapAfterTheServerRestartsDuringALoopIsHeardWithinASecond) { RestartThenTap(true); }

TEST_P(SoundServerRestart, TapAfterTheServerRestartsOnTheHeldSilentDeviceIsHeardWithinASecond) {
  RestartThenTap(false);
}

// SDL's pipewire driver does not say when its server went: a device whose callback stopped
// coming is taken for lost. One let go again after Suspend has merely not called back yet.
class SoundServerWatched : public SoundServerEndToEnd {};

// A stream that may wait, as one of unknown make does, and ends at its first pull.
struct Ending final : stream::Streamer {
  Pull Stream(std::span<stream::Frame>) override { return {0, false}; }
};

INSTANTIATE_TEST_SUITE_P(, SoundServerWatched, ::testing::Values(kPipeWireNative), CaseName);

TEST_P(SoundServerWatched, OutputResumedAfterASuspendIsNotTakenForLost) {
  test_support::TempDir dir;
  const std::string tonePath = MakeTone(dir, 3.0);
  ASSERT_TRUE(!tonePath.empty());
  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  const std::string log = test_support::CaptureStdout([&] {
    engine->Initialize(kRate);
    ASSERT_TRUE(engine->Initialized());
    auto sound = engine->RegisterNewSound(SoundOf("tone", tonePath, 50'000), std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(sound) << sound.error().message();
    (*sound)->Play();
    // The device calls back steadily by now.
    ASSERT_TRUE(Eventually([&] { return (*sound)->GetCurrentPosition() >= kRate / 4; }));
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(speaker->Suspend());
      std::this_thread::sleep_for(600ms);
      ASSERT_TRUE(speaker->Resume());
      // A stream that may wait wakes the mixing thread, which looks at the device at once,
      // before its first callback.
      speaker->Play({std::make_shared<Ending>()});
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE((*sound)->IsPlaying());
    speaker->Close();
    engine->Exit();
  });
  EXPECT_EQ(log.find("audio device lost"), std::string::npos) << log;
}

// A program started before its sound server, as at a log-in where the server comes after it:
// a sound tapped meanwhile waits, and is heard once the server answers, with nothing more
// done, or at the next tap (which here pauses it, and the one after resumes it). The client
// looks for the server where a desktop's would be, in a folder the server's sockets appear in
// once it runs.
class SoundServerLate : public ::testing::TestWithParam<ServerCase> {};

INSTANTIATE_TEST_SUITE_P(, SoundServerLate, ::testing::Values(kPulseAudio, kPipeWirePulse, kPipeWireNative),
                         CaseName);

TEST_P(SoundServerLate, SoundTappedBeforeTheServerCameIsHeardOnceItAnswers) {
  ASSERT_TRUE(SdlHasDriver(GetParam().driver)) << "this SDL has no " << GetParam().driver << " driver";
  test_support::TempDir dir;
  const std::string runtime = dir.File("run");
  std::filesystem::create_directory(runtime);
  test_support::ScopedEnv address("PULSE_SERVER", "unix:" + runtime + "/native");
  test_support::ScopedEnv pipewire("PIPEWIRE_RUNTIME_DIR", runtime);
  test_support::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  test_support::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
  test_support::ScopedEnv sdlDriver("SDL_AUDIODRIVER", GetParam().driver);
  const std::string tonePath = MakeTone(dir, 8.0);
  ASSERT_TRUE(!tonePath.empty());

  struct Case {
    const char* name;
    bool tapAgain;
  };
  for (const Case c : {Case{"nothing done", false}, Case{"tapped again twice", true}}) {
    SCOPED_TRACE(c.name);
    auto speaker = NewRealSpeaker();
    auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
    engine->Initialize(kRate);
    ASSERT_FALSE(engine->Initialized()) << "a sound server answered before it was started";
    const auto p = SoundOf("tap", tonePath, 200'000);
    auto registered = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(registered) << registered.error().message();
    CoreSoundPtr sound = *registered;
    sound->Play();
    // The output is tried again now and then meanwhile; nothing plays.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_EQ(sound->GetCurrentPosition(), 0);

    QUENLARK_START_OR_SKIP(server, GetParam().sinkRate, GetParam().kind);
    QUENLARK_LISTEN_OR_FAIL(*server);
    server->ArmListener();
    // The server's sockets appear where the program looks.
    std::string pulseSocket, pipewireRuntime;
    for (const auto& [name, value] : server->ClientEnvironment()) {
      if (name == "PULSE_SERVER") pulseSocket = value->substr(std::string_view("unix:").size());
      if (name == "PIPEWIRE_RUNTIME_DIR") pipewireRuntime = *value;
    }
    std::filesystem::create_symlink(pulseSocket, runtime + "/native");
    if (!pipewireRuntime.empty()) std::filesystem::create_symlink(pipewireRuntime + "/pipewire-0", runtime + "/pipewire-0");
    const auto answers = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> heard;
    if (c.tapAgain) {
      // As the board's button does: the sound counts as playing, so the tap pauses it.
      ASSERT_TRUE(sound->IsPlaying());
      sound->Pause();
      std::this_thread::sleep_for(100ms);
      server->ArmListener();
      sound->Resume();
    }
    heard = server->WaitHeard(5s);
    ASSERT_TRUE(heard) << "the waiting sound was not heard once the server answered";
    const double ms = std::chrono::duration<double, std::milli>(*heard - answers).count();
    // It plays on from its start, as the button shows.
    EXPECT_TRUE(sound->IsPlaying());
    ASSERT_TRUE(Eventually([&] { return sound->GetCurrentPosition() > kRate / 2; }));

    // What an opening costs on this machine now: from opening the output to a tap's sound.
    sound->Stop();
    speaker->Close();
    engine->Exit();
    std::this_thread::sleep_for(300ms);
    server->ArmListener();
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_TRUE(speaker->Init(stream::SampleRate{kRate}, kRate / 4));
    auto again = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    ASSERT_TRUE(again) << again.error().message();
    (*again)->Play();
    const auto freshHeard = server->WaitHeard(5s);
    ASSERT_TRUE(freshHeard) << "a tap on the output opened afresh was not heard";
    const double fresh = std::chrono::duration<double, std::milli>(*freshHeard - opening).count();
    (*again)->Stop();
    speaker->Close();
    engine->Exit();
    std::filesystem::remove(runtime + "/native");
    std::filesystem::remove(runtime + "/pipewire-0");
    std::cout << fmt::format("{}: heard {:.0f} ms after the server answered; a tap on a fresh opening {:.0f} ms\n",
                             c.name, ms, fresh);
    EXPECT_LT(ms, 1000.0 + fresh) << "milliseconds from the server's answer to the waiting sound";
  }
}

// A program started before its sound server (as at log-in) must say so, not name a driver that
// was only tried last.
TEST(SoundServerAbsent, InitializeSaysNoSoundServerAnswered) {
  test_support::TempDir dir;
  test_support::ScopedEnv address("PULSE_SERVER", "unix:" + dir.File("no-server"));
  // Nothing of another server on this machine to find.
  test_support::ScopedEnv pipewire("PIPEWIRE_RUNTIME_DIR", dir.path());
  test_support::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  for (const char* driver : {static_cast<const char*>(nullptr), "pulseaudio"}) {
    SCOPED_TRACE(driver ? driver : "(SDL_AUDIODRIVER unset)");
    test_support::ScopedEnv sdlDriver("SDL_AUDIODRIVER", driver);
    auto speaker = NewRealSpeaker();
    auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
    const std::string log = test_support::CaptureStdout([&] { engine->Initialize(kRate); });
    EXPECT_FALSE(engine->Initialized());
    EXPECT_NE(log.find("Failed to initialize speaker"), std::string::npos) << log;
    EXPECT_NE(log.find("sound server"), std::string::npos) << "the error does not say no sound server answered:\n"
                                                            << log;
    engine->Exit();
  }
}

// The processes whose environment points at the stack's runtime folder.
int ProcessesServing(const std::string& runtime) {
  const std::string mark = "PIPEWIRE_RUNTIME_DIR=" + runtime;
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto env = test_support::ReadFile(fmt::format("/proc/{}/environ", e->d_name));
    if (!env) continue;
    for (std::string_view rest = *env; !rest.empty();) {
      const auto end = rest.find('\0');
      if (rest.substr(0, end) == mark) {
        ++count;
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  ::closedir(proc);
  return count;
}

// A stack left running would serve the next test's clients, or pile up over a CI run.
TEST(SoundServerStack, PipeWireStopsEveryProcessItStartedAlsoAfterRestarts) {
  QUENLARK_START_OR_SKIP(server, 48000, SoundServer::Kind::PipeWire);
  std::string runtime;
  for (const auto& [name, value] : server->ClientEnvironment()) {
    if (name == "PIPEWIRE_RUNTIME_DIR") runtime = *value;
  }
  ASSERT_FALSE(runtime.empty());
  // dbus-daemon, pipewire, wireplumber, pipewire-pulse
  EXPECT_EQ(ProcessesServing(runtime), 4);
  ASSERT_TRUE(server->RestartPulse());
  EXPECT_EQ(ProcessesServing(runtime), 4);
  ASSERT_TRUE(server->RestartAll());
  EXPECT_EQ(ProcessesServing(runtime), 4);
  QUENLARK_LISTEN_OR_FAIL(*server);
  server.reset();
  EXPECT_EQ(ProcessesServing(runtime), 0);
}

}  // namespace
}  // namespace quenlark::audio
