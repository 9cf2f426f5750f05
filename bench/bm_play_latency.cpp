// Delay from Play on a registered, buffered sound to its first non-silent sample leaving the
// mixer, through the real SDL output (dummy driver) opened by the engine with its quarter-second
// buffer. The baseline hands a stream straight to the output, without engine or instance.
//
// Each iteration's time is that delay (manual time); the counter latency_ms is the median of a
// run's iterations.
//
// BM_TapThroughSoundServer takes the delay as users hear it: a private PulseAudio server with a
// null sink whose monitor parec reads as it comes, SDL's pulseaudio driver under the real
// speaker, from Play to the first sound at the sink. Each iteration taps a cached sound on an
// open, silent device (0.8 s after a stop: open_ms), a sound not yet cached (uncached_ms), the
// cached sound on a device closed for silence (closed_ms), and starts paplay on a WAV of the
// same tone (paplay_ms, the baseline); the counters are medians, with each tap's ratio to paplay
// and the open tap's to the closed one. paplay's figure includes starting the process, which a
// loaded machine stretches; register_ms and uncached_register_ms give the registration's share,
// underruns the times the device found the ring dry while a tap played.
//
// BM_TapThroughPipeWire/pulse and /pipewire do the same on a private PipeWire stack at 48 kHz
// (pipewire, wireplumber, pipewire-pulse), through SDL's pulseaudio and pipewire drivers, with
// pw-play of the same WAV as a second baseline (pwplay_ms, open_to_pwplay, closed_to_pwplay).
//
// Every row also times pacat already connected with nothing to play (5 ms of latency), fed the
// same tone (pacat_ms, open_to_pacat): the floor of any PulseAudio client, no stream to start.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "audio_stream/test_streams.h"
#include "support/audio_fixtures.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"
#include "bench_support.h"

namespace quenlark::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Notes when the stream it wraps first yields a non-silent sample, on the thread that mixes it
// (the device's for a buffered sound, the mixing thread's ahead of the device for a streamed one).
class FirstSoundProbe final : public stream::Streamer {
 public:
  FirstSoundProbe(stream::StreamerPtr inner, std::shared_ptr<std::atomic<int64_t>> heard)
      : inner_(std::move(inner)), heard_(std::move(heard)) {}
  Pull Stream(std::span<stream::Frame> frames) override {
    const Pull p = inner_->Stream(frames);
    if (!noted_ && p.n > 0 && bench::AnySound(frames.data(), static_cast<std::size_t>(p.n))) {
      heard_->store(Clock::now().time_since_epoch().count());
      noted_ = true;
    }
    return p;
  }
  std::optional<Error> Err() const override { return inner_->Err(); }
  bool MayBlock() const override { return inner_->MayBlock(); }

 private:
  stream::StreamerPtr inner_;
  std::shared_ptr<std::atomic<int64_t>> heard_;
  bool noted_ = false;
};

// The real output, with every stream handed to it wrapped in a probe.
class ProbingSpeaker final : public SpeakerAPI {
 public:
  explicit ProbingSpeaker(std::shared_ptr<SpeakerAPI> real) : real_(std::move(real)) {}
  void Clear() override { real_->Clear(); }
  void Close() override { real_->Close(); }
  Status Init(stream::SampleRate r, int bufferSize) override { return real_->Init(r, bufferSize); }
  void Lock() override { real_->Lock(); }
  void Unlock() override { real_->Unlock(); }
  void Play(std::vector<stream::StreamerPtr> s) override { real_->Play(Wrap(std::move(s))); }
  void PlayAndWait(std::vector<stream::StreamerPtr> s) override { real_->PlayAndWait(Wrap(std::move(s))); }
  Status Resume() override { return real_->Resume(); }
  stream::SampleRate SampleRate() const override { return real_->SampleRate(); }
  Status Suspend() override { return real_->Suspend(); }

  // Arms the probe for the next stream played; returns the slot its time lands in.
  std::shared_ptr<std::atomic<int64_t>> Arm() {
    auto heard = std::make_shared<std::atomic<int64_t>>(0);
    std::lock_guard l(mu_);
    heard_ = heard;
    return heard;
  }

 private:
  std::vector<stream::StreamerPtr> Wrap(std::vector<stream::StreamerPtr> s) {
    std::lock_guard l(mu_);
    for (auto& x : s) x = std::make_shared<FirstSoundProbe>(std::move(x), heard_ ? heard_ : Arm0());
    return s;
  }
  std::shared_ptr<std::atomic<int64_t>> Arm0() { return std::make_shared<std::atomic<int64_t>>(0); }

  std::shared_ptr<SpeakerAPI> real_;
  std::mutex mu_;
  std::shared_ptr<std::atomic<int64_t>> heard_;
};

struct Setup {
  Setup() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    path = bench::ToneMp3(1.0);
    speaker = std::make_shared<ProbingSpeaker>(NewRealSpeaker());
    engine = bench::NewEngine(speaker, 44100);  // a quarter-second buffer: 11,025 frames
  }
  std::string path;
  std::shared_ptr<ProbingSpeaker> speaker;
  std::shared_ptr<CoreAudioSystem> engine;
};

Setup& Shared() {
  static Setup* s = new Setup();  // the output lives until the process ends
  return *s;
}

// A tap comes at any moment of the output's period: a random pause before each Play keeps the
// iterations from locking onto the mixing thread's cadence.
void RandomPause(std::mt19937& rng) {
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 8000));
}

// Waits for the probe and takes the delay from t0 as the iteration's time; after a second
// without sound the run ends with an error.
bool TimeHeard(benchmark::State& state, const std::atomic<int64_t>& heard, Clock::time_point t0,
               std::vector<double>& ms) {
  const auto giveUp = Clock::now() + std::chrono::seconds(1);
  while (heard.load() == 0) {
    if (Clock::now() > giveUp) {
      state.SkipWithError("no sample reached the mixer within a second");
      return false;
    }
    std::this_thread::yield();
  }
  const double secs = std::chrono::duration<double>(Clock::time_point(Clock::duration(heard.load())) - t0).count();
  state.SetIterationTime(secs);
  ms.push_back(secs * 1000.0);
  return true;
}

void ReportMedian(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["latency_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

void BM_PlayToFirstSample(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.engine->Initialized() || s.path.empty()) {
    state.SkipWithError("the output or the fixture is not available");
    return;
  }
  CoreAudioSystemSoundProperties p;
  p.SoundID = "bench";
  p.FilePath = s.path;
  p.FileSize = 200'000;  // buffered and cached: registration does no decoding after the first
  p.MultiShoot = true;
  p.MaxInstances = 10;
  std::vector<double> ms;
  std::mt19937 rng(1);
  for (auto _ : state) {
    RandomPause(rng);
    auto r = s.engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    auto heard = s.speaker->Arm();
    const auto t0 = Clock::now();
    (*r)->Play();
    if (!TimeHeard(state, *heard, t0, ms)) return;
    (*r)->Stop();
  }
  ReportMedian(state, ms);
}
BENCHMARK(BM_PlayToFirstSample)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Baseline: the same sound's samples handed straight to the output.
void BM_SpeakerPlayToFirstSample(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.engine->Initialized() || s.path.empty()) {
    state.SkipWithError("the output or the fixture is not available");
    return;
  }
  auto samples = s.engine->LoadSoundFromCache("bench", s.path, 200'000);
  if (!samples || !samples->buffer) {
    state.SkipWithError("the fixture could not be decoded");
    return;
  }
  std::vector<double> ms;
  std::mt19937 rng(1);
  for (auto _ : state) {
    RandomPause(rng);
    auto stream = samples->buffer->Slice(0, samples->buffer->Len());
    auto heard = s.speaker->Arm();
    const auto t0 = Clock::now();
    s.speaker->Play({stream});
    if (!TimeHeard(state, *heard, t0, ms)) return;
    s.speaker->Clear();
  }
  ReportMedian(state, ms);
}
BENCHMARK(BM_SpeakerPlayToFirstSample)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// ---- through a sound server ----

using namespace std::chrono_literals;

// From Play to the sink; registerMs gets the registration's share.
std::optional<double> TapThroughServer(test_support::SoundServer& server, CoreAudioSystem& engine,
                                       const CoreAudioSystemSoundProperties& p, std::vector<double>& registerMs) {
  server.ArmListener();
  const auto t0 = Clock::now();
  auto r = engine.RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
  registerMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (!r) return std::nullopt;
  (*r)->Play();
  const auto heard = server.WaitHeard(2s);
  (*r)->Stop();
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - t0).count();
}

// Taps through a private server of the kind, the program's stream through SDL's driver, each
// iteration against paplay (and, on PipeWire, pw-play) of the same sound in the same run.
void TapThroughServer(benchmark::State& state, test_support::SoundServer::Kind kind, int sinkRate, const char* driver) {
  constexpr int kRate = 44100;  // the engine's
  const bool pipewire = kind == test_support::SoundServer::Kind::PipeWire;
  auto server = test_support::SoundServer::Start(sinkRate, kind);
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  if (auto st = (*server)->StartListening(); !st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  test_support::TempDir dir;
  test_support::Mp3Options tone;
  tone.seconds = 1.0;
  const std::string mp3 = dir.File("tone.mp3"), wav = dir.File("tone.wav");
  if (!test_support::GenerateMp3(mp3, tone) || !test_support::GenerateWav(wav, tone)) {
    state.SkipWithError("the fixtures could not be made");
    return;
  }
  test_support::ScopedEnv sdlDriver("SDL_AUDIODRIVER", driver);
  auto env = (*server)->UseAsClient();
  auto speaker = NewRealSpeaker();
  auto engine = bench::NewEngine(speaker, kRate);
  if (!engine->Initialized()) {
    state.SkipWithError("the speaker did not open on the sound server");
    return;
  }
  CoreAudioSystemSoundProperties cached;
  cached.SoundID = "tap";
  cached.FilePath = mp3;
  cached.FileSize = 200'000;  // in the cache's range
  cached.Volume = 1.0;
  if (!engine->PreloadSound(cached.SoundID, mp3, cached.FileSize)) {
    state.SkipWithError("preload failed");
    return;
  }
  const uint64_t underrunsBefore = SpeakerUnderruns();
  std::vector<double> open, uncached, closed, paplay, pwplay, pacat, registerCached, registerUncached;
  // The tone as pacat reads it (float32 stereo at the engine's rate), as much as is written to
  // it, with the least latency a client would ask for.
  const auto tone440 = audio::stream::testing::Sine(static_cast<int>(32 * 1024 / sizeof(audio::stream::Frame)), 440, kRate);
  const std::string raw(reinterpret_cast<const char*>(tone440.data()), tone440.size() * sizeof(audio::stream::Frame));
  const std::vector<std::string> pacatArgs = {
      "pacat", "--playback", "--raw", "--format=float32le", "--channels=2", fmt::format("--rate={}", kRate),
      "--latency-msec=5"};
  int fresh = 0;
  auto note = [&](std::optional<double> ms, std::vector<double>& into) {
    if (!ms) {
      state.SkipWithError("a tap was not heard within 2 s");
      return false;
    }
    into.push_back(*ms);
    return true;
  };
  for (auto _ : state) {
    // Closed for silence, as after 2 s without sound.
    SetSpeakerIdleClose(100ms);
    const auto giveUp = Clock::now() + 10s;
    while (SpeakerDeviceOpen() && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    SetSpeakerIdleClose(std::nullopt);
    std::this_thread::sleep_for(300ms);
    if (!note(TapThroughServer(**server, *engine, cached, registerCached), closed)) break;
    // The open taps follow an engine sound by 0.8 s, whatever the players after them take.
    std::this_thread::sleep_for(800ms);
    if (!note(TapThroughServer(**server, *engine, cached, registerCached), open)) break;
    std::this_thread::sleep_for(800ms);
    CoreAudioSystemSoundProperties cold = cached;
    cold.SoundID = "tap-cold-" + std::to_string(fresh++);
    if (!note(TapThroughServer(**server, *engine, cold, registerUncached), uncached)) break;
    std::this_thread::sleep_for(800ms);
    if (!note((*server)->TimePlayer({"paplay", wav}, 2s), paplay)) break;
    if (pipewire) {
      std::this_thread::sleep_for(800ms);
      if (!note((*server)->TimePlayer({"pw-play", wav}, 2s), pwplay)) break;
    }
    std::this_thread::sleep_for(800ms);
    if (!note((*server)->TimeConnectedPlayer(pacatArgs, raw, 2s), pacat)) break;
    state.SetIterationTime(open.back() * 1e-3);
  }
  speaker->Close();
  engine->Exit();
  auto ratio = [](double v, double base) { return base > 0 ? v / base : 0; };
  const double base = bench::Median(paplay);
  state.counters["open_ms"] = bench::Median(open);
  state.counters["uncached_ms"] = bench::Median(uncached);
  state.counters["closed_ms"] = bench::Median(closed);
  state.counters["paplay_ms"] = base;
  state.counters["open_ratio"] = ratio(bench::Median(open), base);
  state.counters["uncached_ratio"] = ratio(bench::Median(uncached), base);
  state.counters["closed_ratio"] = ratio(bench::Median(closed), base);
  if (pipewire) {
    const double native = bench::Median(pwplay);
    state.counters["pwplay_ms"] = native;
    state.counters["open_to_pwplay"] = ratio(bench::Median(open), native);
    state.counters["closed_to_pwplay"] = ratio(bench::Median(closed), native);
  }
  state.counters["pacat_ms"] = bench::Median(pacat);
  state.counters["open_to_pacat"] = ratio(bench::Median(open), bench::Median(pacat));
  // Against the tap that opens the device: what the open device's queue adds.
  state.counters["open_to_closed"] = ratio(bench::Median(open), bench::Median(closed));
  state.counters["register_ms"] = bench::Median(registerCached);
  state.counters["uncached_register_ms"] = bench::Median(registerUncached);
  state.counters["underruns"] = static_cast<double>(SpeakerUnderruns() - underrunsBefore);
}

void BM_TapThroughSoundServer(benchmark::State& state) {
  TapThroughServer(state, test_support::SoundServer::Kind::PulseAudio, 44100, "pulseaudio");
}
BENCHMARK(BM_TapThroughSoundServer)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// PipeWire at its default 48 kHz, as desktops run it: through pipewire-pulse (SDL's pulseaudio
// driver) and through SDL's pipewire driver.
void BM_TapThroughPipeWire(benchmark::State& state, const char* driver) {
  TapThroughServer(state, test_support::SoundServer::Kind::PipeWire, 48000, driver);
}
BENCHMARK_CAPTURE(BM_TapThroughPipeWire, pulse, "pulseaudio")
    ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TapThroughPipeWire, pipewire, "pipewire")
    ->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quenlark::audio
BENCHMARK_MAIN();
