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
#include "support/audio_fixtures.h"

namespace {

using namespace quenlark;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSounds = 50;
constexpr double kSeconds = 60.0;

std::string FixtureName(int i) { return fmt::format("sound{:02}.mp3", i); }

// The collection's folder: config.json and 50 MP3s, generated once and kept under the
// temporary folder between runs (a stamp file marks a complete set).
const fs::path& Fixtures() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") / "quenlark-bench-sound-infos-v1";
    const fs::path stamp = d / "complete";
    if (fs::exists(stamp)) return d;
    fs::create_directories(d);
    std::fprintf(stderr, "generating %d MP3s of %.0f s in %s (once)...\n", kSounds, kSeconds, d.c_str());
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      for (int i; (i = next.fetch_add(1)) < kSounds;) {
        test_support::Mp3Options o;
        o.signal = test_support::Signal::Tone;
        o.frequency = 220.0 + 15.0 * i;
        o.amplitude = 0.2 + 0.012 * i;
        o.seconds = kSeconds;
        if (auto st = test_support::GenerateMp3((d / FixtureName(i)).string(), o); !st) {
          std::fprintf(stderr, "%s\n", st.error().message().c_str());
          failed = true;
        }
      }
    };
    {
      std::vector<std::jthread> pool;
      for (int w = 0; w < 3; ++w) pool.emplace_back(work);
    }
    if (failed) std::exit(1);
    std::string sounds;
    for (int i = 0; i < kSounds; ++i) {
      if (i) sounds += ",";
      sounds += fmt::format(
          R"({{"id":"s{0}","label":"Sound {0}","file":"{1}","loop":false,"multi_shoot":false,"volume":1,)"
          R"("position":{2},"background_color":"","text_color":"","progress_bar_color":"","soundwave_color":""}})",
          i, FixtureName(i), (i * 7) % 13);
    }
    std::ofstream(d / "config.json") << fmt::format(
        R"({{"audio":{{"sampleRate":44100}},"collections":[{{"id":"bench","name":"Bench","sounds":[{}],)"
        R"("soundwave_color":"#1E88E5FF"}}]}})",
        sounds);
    std::ofstream(stamp) << "ok\n";
    return d;
  }();
  return dir;
}

std::vector<std::string> Files() {
  std::vector<std::string> files;
  for (int i = 0; i < kSounds; ++i) files.push_back((Fixtures() / FixtureName(i)).string());
  return files;
}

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
  setenv("LOG_LEVEL", "warn", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
