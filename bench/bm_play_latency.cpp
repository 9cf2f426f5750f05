// Delay from Play on a registered, buffered sound to its first non-silent sample leaving the
// mixer, through the real SDL output (dummy driver) opened by the engine with its quarter-second
// buffer. The baseline hands a stream straight to the output, without engine or instance.
//
// Each iteration's time is that delay (manual time); the counter latency_ms is the median of a
// run's iterations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "support/audio_fixtures.h"
#include "bench_support.h"

namespace quenlark::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Notes when the stream it wraps first yields a non-silent sample, on the mixing thread.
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

}  // namespace
}  // namespace quenlark::audio
BENCHMARK_MAIN();
