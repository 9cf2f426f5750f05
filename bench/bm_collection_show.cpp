// The work behind showing a collection, as the sound board's loading worker does it, and
// tapping a sound it did not keep. No widget is built or shown: the grid's cost is in
// bench_board_playing and the whole program's in bench/whole-program-cpu.
//
// BM_CollectionLoadNoWidgets: GetSoundInfos, then PreloadSound of every
// sound in turn, over 50 one-minute MP3s. Measured in the same run against the command-line
// tools on the same files, `mpg123 -q -s` (decoding every sample) plus `sha256sum`.
//
// Arg 0 is the first show (no pictures, empty cache: a fresh process each time, as at start-up);
// arg 1 a later show over the same engine, pictures and cache. ratio_first / ratio_second are the wall time
// of the show divided by the tools' wall time; cpu_ratio is the CPU time of the show (every
// thread of this process) divided by the tools' CPU time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/fake_speaker.h"
#include "audio/file_system.h"
#include "show_fixtures.h"
#include "bench_support.h"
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

// One show, with every decode it started in the background finished; false when a sound
// went missing.
bool Show(collection::SoundInfoProvider& provider, audio::CoreAudioSystem& engine) {
  auto infos = provider.GetSoundInfos("bench");
  if (!infos || infos->size() != bench::kShowSounds) return false;
  for (const auto& s : *infos) {
    if (!engine.PreloadSound(s.ID, s.ResolvedPath, s.FileSize)) return false;
  }
  engine.WaitForFills();
  return true;
}

// A first show in a process of its own, as when the program starts (and as the tools run):
// no memory is left over from an earlier show. Returns false when the show failed.
bool FirstShowInChild(const bench::fs::path& config, Cost& cost) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    bool ok = false;
    {
      auto provider = collection::NewSoundInfoProvider(config.string());
      auto engine = NewEngine();
      ok = Show(*provider, *engine);
    }
    const double cpu = bench::CpuSeconds(RUSAGE_SELF);
    ok = ok && write(fds[1], &cpu, sizeof cpu) == static_cast<ssize_t>(sizeof cpu);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  double cpu = -1;
  const bool got = read(fds[0], &cpu, sizeof cpu) == static_cast<ssize_t>(sizeof cpu);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  cost.wall = Seconds(Clock::now() - start);
  cost.cpu = cpu;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CollectionLoadNoWidgets(benchmark::State& state) {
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
    Cost show;
    if (first) {
      bench::fs::remove_all(dir / "soundwave");
      if (!FirstShowInChild(dir / "config.json", show)) {
        state.SkipWithError("show failed");
        return;
      }
    } else {
      const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
      const auto start = Clock::now();
      if (!Show(*provider, *engine)) {
        state.SkipWithError("show failed");
        return;
      }
      show.wall = Seconds(Clock::now() - start);
      show.cpu = bench::CpuSeconds(RUSAGE_SELF) - cpu0;
    }
    ours.cpu += show.cpu;
    ours.wall += show.wall;
    state.SetIterationTime(show.wall);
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
BENCHMARK(BM_CollectionLoadNoWidgets)
    ->ArgName("later")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

// A tap on a one-minute sound that is not in the cache (as 30 of the 50 are after a show),
// buffered (arg 0) or streamed (arg 1):
// from the start of RegisterNewSound to the first sound in the mix, with a mixing thread
// pulling periods of 512 frames. register_ms is how long the registration held its caller
// (the UI thread); baseline_ms, in the same run, is decoding that file whole into memory,
// what a registration cost before it could play; ratio = tap_ms / baseline_ms.
void BM_TapUncachedSound(benchmark::State& state) {
  const auto files = bench::ShowFiles();
  const std::string& path = files[0];
  const auto size = static_cast<int64_t>(bench::fs::file_size(path));
  auto speaker = std::make_shared<audio::testing::FakeSpeaker>(44100);
  auto engine = audio::NewCoreAudioSystem(speaker, audio::NewLruCache(0, 0), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);
  std::atomic<bool> mixing{true};
  std::atomic<int64_t> heardAt{0};
  std::thread mixer([&] {
    std::vector<audio::stream::Frame> out(512);
    while (mixing.load()) {
      speaker->PullInto(out);
      if (heardAt.load() == 0) {
        for (const auto& f : out) {
          if (f.left != 0.0f) {
            heardAt.store(Clock::now().time_since_epoch().count());
            break;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<double> tap, reg, base;
  int taps = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto file = audio::NewDefaultFileSystem()->Open(path);
      auto decoded = audio::NewDefaultAudioDecoder()->DecodeMP3(*file);
      auto buffer = audio::stream::NewBuffer(decoded->format);
      (void)audio::AppendDecoded(*buffer, *decoded->streamer);
      (void)decoded->streamer->Close();
    }
    base.push_back(1000.0 * Seconds(Clock::now() - t0));

    audio::CoreAudioSystemSoundProperties p;
    p.SoundID = "tap" + std::to_string(taps++);  // a new sound each time: never a cache hit
    p.FilePath = path;
    // The same file as the engine streams it, when told it is 2 MiB or more.
    p.FileSize = state.range(0) == 0 ? size : audio::STREAMING_THRESHOLD;
    heardAt.store(0);
    const auto t1 = Clock::now();
    auto r = engine->RegisterNewSound(p, std::make_shared<audio::CoreSoundCallbacks>());
    const auto t2 = Clock::now();
    if (!r) {
      state.SkipWithError("registration failed");
      break;
    }
    (*r)->Play();
    while (heardAt.load() == 0) std::this_thread::yield();
    const auto heard = Clock::time_point(Clock::duration(heardAt.load()));
    state.SetIterationTime(Seconds(heard - t1));
    tap.push_back(1000.0 * Seconds(heard - t1));
    reg.push_back(1000.0 * Seconds(t2 - t1));
    (*r)->Stop();
    engine->WaitForFills();
  }
  mixing = false;
  mixer.join();
  engine->Exit();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["tap_ms"] = median(tap);
  state.counters["register_ms"] = median(reg);
  state.counters["baseline_ms"] = median(base);
  state.counters["ratio"] = median(tap) / median(base);
}
BENCHMARK(BM_TapUncachedSound)->ArgName("streamed")->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quenlark::bench::RunWithLogLevel(argc, argv, "warn", true);
}
