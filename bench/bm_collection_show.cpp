// Showing a collection as the sound board does it: GetSoundInfos, then PreloadSound of every
// sound in turn, over 50 one-minute MP3s. Measured in the same run against the command-line
// tools on the same files, `mpg123 -q -s` (decoding every sample) plus `sha256sum`.
//
// Arg 0 is the first show (no pictures, empty cache: a fresh engine each time); arg 1 a later
// show over the same engine, pictures and cache. ratio_first / ratio_second are the wall time
// of the show divided by the tools' wall time; cpu_ratio is the CPU time of the show (every
// thread of this process) divided by the tools' CPU time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "show_fixtures.h"
#include "collection/sound_info_provider.h"

namespace {

using namespace quenlark;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Cost {
  double wall = 0;
  double cpu = 0;
};

Cost ToolsShow() {
  const auto files = bench::ShowFiles();
  const double cpu0 = bench::CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  for (const char* tool : {"mpg123", "sha256sum"}) {
    std::vector<std::string> argv{tool};
    if (std::string(tool) == "mpg123") argv.insert(argv.end(), {"-q", "-s"});
    argv.insert(argv.end(), files.begin(), files.end());
    auto r = test_support::RunCommand(argv);
    if (!r || r->exitStatus != 0) {
      std::fprintf(stderr, "%s failed\n", tool);
      std::exit(1);
    }
  }
  return {Seconds(Clock::now() - start), bench::CpuSeconds(RUSAGE_CHILDREN) - cpu0};
}

std::shared_ptr<audio::CoreAudioSystem> NewEngine() {
  return audio::NewCoreAudioSystem(nullptr, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                   audio::NewDefaultAudioDecoder());
}

// One show; false when a sound went missing.
bool Show(collection::SoundInfoProvider& provider, audio::CoreAudioSystem& engine) {
  auto infos = provider.GetSoundInfos("bench");
  if (!infos || infos->size() != bench::kShowSounds) return false;
  for (const auto& s : *infos) {
    if (!engine.PreloadSound(s.ID, s.ResolvedPath, s.FileSize)) return false;
  }
  return true;
}

void BM_CollectionShow(benchmark::State& state) {
  const bool first = state.range(0) == 0;
  const auto dir = bench::ShowFixtures();
  auto provider = collection::NewSoundInfoProvider((dir / "config.json").string());
  auto engine = NewEngine();
  if (!first && !Show(*provider, *engine)) {
    state.SkipWithError("show failed");
    return;
  }
  Cost ours, tools;
  for (auto _ : state) {
    if (first) {
      bench::fs::remove_all(dir / "soundwave");
      engine = NewEngine();
    }
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    if (!Show(*provider, *engine)) {
      state.SkipWithError("show failed");
      return;
    }
    const double wall = Seconds(Clock::now() - start);
    ours.cpu += bench::CpuSeconds(RUSAGE_SELF) - cpu0;
    ours.wall += wall;
    state.SetIterationTime(wall);
    const Cost t = ToolsShow();
    tools.wall += t.wall;
    tools.cpu += t.cpu;
  }
  state.counters[first ? "ratio_first" : "ratio_second"] = ours.wall / tools.wall;
  state.counters["cpu_ratio"] = ours.cpu / tools.cpu;
  state.counters["tools_ms"] = 1000.0 * tools.wall / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = 1000.0 * ours.cpu / static_cast<double>(state.iterations());
  state.counters["tools_cpu_ms"] = 1000.0 * tools.cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CollectionShow)
    ->ArgName("later")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  setenv("LOG_LEVEL", "warn", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
