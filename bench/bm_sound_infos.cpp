// GetSoundInfos over a collection of 50 one-minute MP3s: the first call, which draws every
// waveform picture, and a later call, which finds them. Measured in the same run against
// the command-line tools on the same files: mpg123 decoding plus sha256sum for the first
// call, sha256sum alone for the second. ratio_first and ratio_second are the provider's time
// divided by the tools' time.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "collection/sound_info_provider.h"
#include "show_fixtures.h"
#include "support/audio_fixtures.h"
#include "bench_support.h"

namespace {

using namespace quenlark;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSounds = bench::kShowSounds;

// The collection's folder: config.json and 50 one-minute MP3s, shared with the show benchmark.
const fs::path& Fixtures() { return bench::ShowFixtures(); }
std::vector<std::string> Files() { return bench::ShowFiles(); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One run of the command-line tools over every file; seconds.
double ToolsTime(bool decode) {
  const auto files = Files();
  const auto start = Clock::now();
  if (decode) {
    std::vector<std::string> argv{"mpg123", "-q", "-s"};
    argv.insert(argv.end(), files.begin(), files.end());
    auto r = test_support::RunCommand(argv);
    if (!r || r->exitStatus != 0) {
      std::fprintf(stderr, "mpg123 failed\n");
      std::exit(1);
    }
  }
  std::vector<std::string> argv{"sha256sum"};
  argv.insert(argv.end(), files.begin(), files.end());
  auto r = test_support::RunCommand(argv);
  if (!r || r->exitStatus != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

// state.range(0): 0 = first call (no pictures yet), 1 = a later call (pictures exist).
void BM_GetSoundInfos(benchmark::State& state) {
  const bool first = state.range(0) == 0;
  const fs::path dir = Fixtures();
  auto provider = collection::NewSoundInfoProvider((dir / "config.json").string());
  if (!first) (void)provider->GetSoundInfos("bench");
  double providerTotal = 0, toolsTotal = 0;
  for (auto _ : state) {
    if (first) fs::remove_all(dir / "soundwave");
    const auto start = Clock::now();
    auto infos = provider->GetSoundInfos("bench");
    const double elapsed = Seconds(Clock::now() - start);
    if (!infos || infos->size() != kSounds) {
      state.SkipWithError("GetSoundInfos did not return every sound");
      return;
    }
    state.SetIterationTime(elapsed);
    providerTotal += elapsed;
    toolsTotal += ToolsTime(first);
  }
  state.counters[first ? "ratio_first" : "ratio_second"] = providerTotal / toolsTotal;
  state.counters["tools_ms"] = 1000.0 * toolsTotal / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetSoundInfos)
    ->ArgName("later")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  // The provider's per-sound Info records would drown the report.
  return quenlark::bench::RunWithLogLevel(argc, argv, "warn", true);
}
