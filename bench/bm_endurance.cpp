// Endurance of the output under load, through the engine and SDL's dummy driver (real time):
// ten looping sounds play throughout while ten multi-shot sounds of 3 s are tapped every 25 ms,
// so about a hundred instances overlap (the engine's limit of ten per sound stops the oldest),
// until the device has handed out 60 s of output.
//
// Counters: underruns (device requests the mixing thread had not filled), output_s, wall_s,
// peak_rss_mb, peak_threads, peak_instances, and the same run's figures before playback began
// (baseline_rss_mb, baseline_threads).

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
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
using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kLoops = 10;
constexpr int kShots = 10;
constexpr double kOutputSeconds = 60.0;

std::atomic<int64_t> deviceFrames{0};

void CountFrames(void*, const stream::Frame*, std::size_t n) {
  deviceFrames.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
}

int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

double PeakRssMb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_Endurance(benchmark::State& state) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<std::string> loops, shots;
  for (int i = 0; i < kLoops + kShots; ++i) {
    test_support::Mp3Options o;
    o.frequency = 220.0 + 37.0 * i;
    o.amplitude = 0.05;
    o.seconds = i < kLoops ? 2.0 : 3.0;
    const std::string& path = test_support::SharedMp3(o);
    if (path.empty()) {
      state.SkipWithError("the fixtures could not be made");
      return;
    }
    (i < kLoops ? loops : shots).push_back(path);
  }
  auto speaker = NewRealSpeaker();
  auto engine = bench::NewEngine(speaker, kRate);
  if (!engine->Initialized()) {
    state.SkipWithError("the output could not be opened");
    return;
  }
  // Sizes in the cache's range: every sound is decoded once, as a board preloads them.
  constexpr int64_t kSize = 200'000;
  auto id = [](const char* kind, int i) { return std::string(kind) + std::to_string(i); };
  for (int i = 0; i < kLoops; ++i) (void)engine->PreloadSound(id("loop", i), loops[static_cast<std::size_t>(i)], kSize);
  for (int i = 0; i < kShots; ++i) (void)engine->PreloadSound(id("shot", i), shots[static_cast<std::size_t>(i)], kSize);
  SetDeviceObserver(&CountFrames, nullptr);

  for (auto _ : state) {
    const double baseRss = PeakRssMb();
    const int baseThreads = Threads();
    const uint64_t underrunsBefore = SpeakerUnderruns();
    std::vector<CoreSoundPtr> looping;
    for (int i = 0; i < kLoops; ++i) {
      CoreAudioSystemSoundProperties p{id("loop", i), loops[static_cast<std::size_t>(i)], kSize, true, 0.5, false, 0};
      auto r = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      (*r)->Play();
      looping.push_back(*r);
    }
    const int64_t start = deviceFrames.load();
    const int64_t goal = start + static_cast<int64_t>(kOutputSeconds * kRate);
    const auto t0 = Clock::now();
    int peakThreads = 0;
    int peakInstances = 0;
    for (int tap = 0; deviceFrames.load() < goal; ++tap) {
      const int k = tap % kShots;
      CoreAudioSystemSoundProperties p{id("shot", k), shots[static_cast<std::size_t>(k)], kSize, false, 0.5, true, 10};
      auto r = engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
      if (r) (*r)->Play();
      int instances = 0;
      for (int i = 0; i < kShots; ++i) instances += engine->CountInstancesBySoundID(id("shot", i));
      peakInstances = std::max(peakInstances, instances);
      peakThreads = std::max(peakThreads, Threads());
      std::this_thread::sleep_for(25ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& s : looping) s->Stop();
    engine->Exit();
    state.SetIterationTime(wall);
    state.counters["underruns"] = static_cast<double>(SpeakerUnderruns() - underrunsBefore);
    state.counters["output_s"] = static_cast<double>(deviceFrames.load() - start) / kRate;
    state.counters["wall_s"] = wall;
    state.counters["peak_rss_mb"] = PeakRssMb();
    state.counters["peak_threads"] = peakThreads;
    state.counters["peak_instances"] = peakInstances;
    state.counters["baseline_rss_mb"] = baseRss;
    state.counters["baseline_threads"] = baseThreads;
  }
  SetDeviceObserver(nullptr, nullptr);
  speaker->Close();
}
BENCHMARK(BM_Endurance)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quenlark::audio

int main(int argc, char** argv) {
  return quenlark::bench::RunWithLogLevel(argc, argv, "error", false);
}
