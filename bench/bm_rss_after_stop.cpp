// Resident memory once every sound has stopped, threads as in the application: a loading
// worker preloads 50 one-minute MP3s (each cacheable, so the cache keeps 20 and lets the
// others go), then each is registered on the main thread, played for a second by a mixing
// thread of its own and stopped, one after the other, on one engine. Then, with the engine and its cache still
// alive, rss_mib is the process's resident set and cache_mib the decoded bytes the cache
// holds; overhead_mib = rss_mib - cache_mib is what should stay small. baseline_mib is the
// resident set of the same process before the engine was made.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/fake_speaker.h"
#include "audio/file_system.h"
#include "show_fixtures.h"
#include "bench_support.h"

namespace {

using namespace quenlark;

double RssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_RssAfterStop(benchmark::State& state) {
  const auto files = bench::ShowFiles();
  double rss = 0, cache = 0, baseline = 0;
  for (auto _ : state) {
    baseline = RssMiB();
    auto speaker = std::make_shared<audio::testing::FakeSpeaker>(44100);
    auto cacheSystem = audio::NewDefaultCache();
    auto engine = audio::NewCoreAudioSystem(speaker, cacheSystem, audio::NewDefaultFileSystem(),
                                            audio::NewDefaultAudioDecoder());
    engine->Initialize(44100);
    // The board's loading worker preloads every sound when the collection is shown.
    std::thread([&] {
      for (int i = 0; i < bench::kShowSounds; ++i) {
        const std::string& f = files[static_cast<std::size_t>(i)];
        (void)engine->PreloadSound("s" + std::to_string(i), f, static_cast<int64_t>(bench::fs::file_size(f)));
      }
    }).join();
    // The output's mixing thread, pulling as fast as it can.
    std::atomic<bool> mixing{true};
    std::thread mixer([&] {
      while (mixing.load()) speaker->Pull(512);
    });
    for (int i = 0; i < bench::kShowSounds; ++i) {
      audio::CoreAudioSystemSoundProperties p;
      p.SoundID = "s" + std::to_string(i);
      p.FilePath = files[static_cast<std::size_t>(i)];
      p.FileSize = static_cast<int64_t>(bench::fs::file_size(p.FilePath));
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto callbacks = std::make_shared<audio::CoreSoundCallbacks>();
      callbacks->OnFinish = [done](audio::CoreSoundInterface&) { done->store(true); };
      auto sound = engine->RegisterNewSound(p, callbacks);
      if (!sound) {
        state.SkipWithError("registration failed");
        mixing = false;
        mixer.join();
        return;
      }
      (*sound)->Play();
      while ((*sound)->GetCurrentPosition() < 44100 && !done->load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      (*sound)->Stop();
      while (!done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mixing = false;
    mixer.join();
    engine->Exit();
    speaker->Clear();
    rss = RssMiB();
    cache = 0;
    for (int i = 0; i < bench::kShowSounds; ++i) {
      auto hit = cacheSystem->Get("s" + std::to_string(i));
      if (hit.found && hit.buffer) cache += static_cast<double>(hit.buffer->Bytes()) / (1024.0 * 1024.0);
    }
  }
  state.counters["rss_mib"] = rss;
  state.counters["cache_mib"] = cache;
  state.counters["overhead_mib"] = rss - cache;
  state.counters["baseline_mib"] = baseline;
}
BENCHMARK(BM_RssAfterStop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  return quenlark::bench::RunWithLogLevel(argc, argv, "warn", true);
}
