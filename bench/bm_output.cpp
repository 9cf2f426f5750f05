// The audio output as the user meets it, through SDL's dummy driver:
//   BM_Idle          CPU and wake-ups of the process with the output open and nothing playing,
//                    once the device has been closed for silence (cpu_percent) and during the
//                    spell before (spell_*), against SDL's own output held open alone (same
//                    block size, a callback that writes silence).
//   BM_TapToDevice   registration + Play to the first non-silent sample the device callback
//                    hands out; "cached" plays a sound the cache holds, "cold" one of 60 s that
//                    it does not (decoded at registration); "after_close" the cached sound on a
//                    device closed for silence; "streamed" a new sound of 3 minutes, past the
//                    size that is streamed from the file (register_ms: registration alone).
//                    The baseline hands the cached samples straight
//                    to the output (device open), without engine or instance.
// Figures go to standard output; the log is kept to errors.

#include <SDL.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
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

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

using bench::Median;

// ---- idle ----

struct Usage {
  double cpuSeconds = 0;
  long switches = 0;  // voluntary and involuntary context switches of every thread
  Clock::time_point at;
};

Usage Sample() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  Usage u;
  u.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                 static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  u.switches = r.ru_nvcsw + r.ru_nivcsw;
  u.at = Clock::now();
  return u;
}

struct IdleFigures {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
};

IdleFigures Measure(std::chrono::milliseconds window) {
  const Usage a = Sample();
  std::this_thread::sleep_for(window);
  const Usage b = Sample();
  const double wall = std::chrono::duration<double>(b.at - a.at).count();
  return {100.0 * (b.cpuSeconds - a.cpuSeconds) / wall, static_cast<double>(b.switches - a.switches) / wall};
}

void SilenceCallback(void*, Uint8* bytes, int len) { std::fill(bytes, bytes + len, Uint8{0}); }

// SDL's output alone, as the program opens it, with a callback that only writes silence.
IdleFigures SdlAlone(int block, std::chrono::milliseconds window) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return {};
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(block);
  want.callback = &SilenceCallback;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  IdleFigures f;
  if (dev != 0) {
    SDL_PauseAudioDevice(dev, 0);
    std::this_thread::sleep_for(200ms);
    f = Measure(window);
    SDL_CloseAudioDevice(dev);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return f;
}

void BM_Idle(benchmark::State& state) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  constexpr auto kWindow = 2000ms;
  auto speaker = NewRealSpeaker();
  auto engine = NewCoreAudioSystem(speaker, NewDefaultCache(), NewDefaultFileSystem(), NewDefaultAudioDecoder());
  IdleFigures ours, spell, alone;
  for (auto _ : state) {
    engine->Initialize(kRate);
    if (!engine->Initialized()) {
      state.SkipWithError("the output could not be opened");
      return;
    }
    const int block = SpeakerDeviceBlock();
    // Long enough for whatever was queued to play out, short of the spell that closes the device.
    std::this_thread::sleep_for(300ms);
    spell = Measure(1400ms);
    const auto giveUp = Clock::now() + 10s;
    while (SpeakerDeviceOpen() && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    if (SpeakerDeviceOpen()) {
      state.SkipWithError("the device stayed open through silence");
      return;
    }
    ours = Measure(kWindow);
    speaker->Close();
    alone = SdlAlone(block, kWindow);
    state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
  }
  state.counters["cpu_percent"] = ours.cpuPercent;
  state.counters["wakeups_per_s"] = ours.wakeupsPerSecond;
  state.counters["baseline_cpu_percent"] = alone.cpuPercent;
  state.counters["baseline_wakeups_per_s"] = alone.wakeupsPerSecond;
  state.counters["cpu_ratio"] = alone.cpuPercent > 0 ? ours.cpuPercent / alone.cpuPercent : 0;
  state.counters["spell_cpu_percent"] = spell.cpuPercent;
  state.counters["spell_wakeups_per_s"] = spell.wakeupsPerSecond;
  state.counters["spell_cpu_ratio"] = alone.cpuPercent > 0 ? spell.cpuPercent / alone.cpuPercent : 0;
  state.counters["wakeups_ratio"] = alone.wakeupsPerSecond > 0 ? ours.wakeupsPerSecond / alone.wakeupsPerSecond : 0;
}
BENCHMARK(BM_Idle)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// ---- tap to device ----

// Notes, on the device's thread, when the first non-silent sample after arming is handed out.
struct DeviceWatch {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> heardNs{0};

  static void Observe(void* user, const stream::Frame* frames, std::size_t n) {
    auto* self = static_cast<DeviceWatch*>(user);
    if (!self->armed.load(std::memory_order_acquire) || self->heardNs.load(std::memory_order_relaxed) != 0) return;
    if (bench::AnySound(frames, n)) self->heardNs.store(NowNs(), std::memory_order_release);
  }
  void Arm() {
    heardNs.store(0);
    armed.store(true);
  }
  // Nanoseconds of the first sound, or 0 when none came within a second.
  int64_t Wait() {
    const auto giveUp = Clock::now() + 1s;
    while (heardNs.load(std::memory_order_acquire) == 0) {
      if (Clock::now() > giveUp) break;
      std::this_thread::sleep_for(100us);
    }
    armed.store(false);
    return heardNs.load();
  }
};

struct TapSetup {
  TapSetup() {
    // Another driver may be chosen in the environment (disk, with SDL_DISKAUDIOFILE=/dev/null).
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    shortPath = bench::ToneMp3(1.0);
    longPath = bench::ToneMp3(60.0);
    streamedPath = bench::ToneMp3(180.0);
    speaker = NewRealSpeaker();
    engine = bench::NewEngine(speaker, kRate);
    SetDeviceObserver(&DeviceWatch::Observe, &watch);
  }
  std::string shortPath;
  std::string longPath;
  std::string streamedPath;
  std::shared_ptr<SpeakerAPI> speaker;
  std::shared_ptr<CoreAudioSystem> engine;
  DeviceWatch watch;
};

TapSetup& Tap() {
  static TapSetup* s = new TapSetup();  // the output lives until the process ends
  return *s;
}

// A tap comes after a spell of silence, at any moment of the device's period.
void PauseBeforeTap(std::mt19937& rng) { std::this_thread::sleep_for(30ms + std::chrono::microseconds(rng() % 8000)); }

enum class TapKind { kCached, kCold, kAfterClose, kStreamed };

void RunTap(benchmark::State& state, TapKind kind) {
  const bool cold = kind == TapKind::kCold;
  TapSetup& s = Tap();
  if (!s.engine->Initialized() || s.shortPath.empty() || s.longPath.empty()) {
    state.SkipWithError("the output or the fixtures are not available");
    return;
  }
  // The cached sound: a size inside the cache's range, preloaded once.
  const int64_t cachedSize = 200'000;
  if (!s.engine->PreloadSound("tap-cached", s.shortPath, cachedSize)) {
    state.SkipWithError("preload failed");
    return;
  }
  auto samples = s.engine->LoadSoundFromCache("tap-cached", s.shortPath, cachedSize);
  if (!samples || !samples->buffer) {
    state.SkipWithError("the fixture could not be decoded");
    return;
  }
  const auto longSize = std::filesystem::file_size(s.longPath);
  const auto streamedSize = s.streamedPath.empty() ? 0 : std::filesystem::file_size(s.streamedPath);
  if (kind == TapKind::kStreamed && streamedSize < static_cast<uintmax_t>(STREAMING_THRESHOLD)) {
    state.SkipWithError("the streamed fixture is below the streaming size");
    return;
  }

  std::vector<double> ms, baseMs, registerMs;
  std::mt19937 rng(1);
  static int coldKeys = 0;  // across repetitions too
  for (auto _ : state) {
    CoreAudioSystemSoundProperties p;
    p.MultiShoot = true;
    p.MaxInstances = DEFAULT_MAX_INSTANCES;
    if (cold) {
      p.SoundID = "tap-cold-" + std::to_string(coldKeys++);  // a new key: never in the cache
      p.FilePath = s.longPath;
      p.FileSize = static_cast<int64_t>(longSize);
    } else if (kind == TapKind::kStreamed) {
      p.SoundID = "tap-streamed-" + std::to_string(coldKeys++);
      p.FilePath = s.streamedPath;
      p.FileSize = static_cast<int64_t>(streamedSize);
    } else {
      p.SoundID = "tap-cached";
      p.FilePath = s.shortPath;
      p.FileSize = cachedSize;
    }
    if (kind == TapKind::kAfterClose) {
      SetSpeakerIdleClose(5ms);
      while (SpeakerDeviceOpen()) std::this_thread::sleep_for(1ms);
      SetSpeakerIdleClose(std::nullopt);
    }
    PauseBeforeTap(rng);
    s.watch.Arm();
    const int64_t t0 = NowNs();
    auto r = s.engine->RegisterNewSound(p, std::make_shared<CoreSoundCallbacks>());
    registerMs.push_back(static_cast<double>(NowNs() - t0) * 1e-6);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    (*r)->Play();
    const int64_t heard = s.watch.Wait();
    (*r)->Stop();
    if (heard == 0) {
      state.SkipWithError("no sample reached the device within a second");
      return;
    }
    state.SetIterationTime(static_cast<double>(heard - t0) * 1e-9);
    ms.push_back(static_cast<double>(heard - t0) * 1e-6);

    // Baseline: the same cached samples handed straight to the output.
    PauseBeforeTap(rng);
    s.watch.Arm();
    const int64_t b0 = NowNs();
    s.speaker->Play({samples->buffer->Slice(0, samples->buffer->Len())});
    const int64_t bHeard = s.watch.Wait();
    s.speaker->Clear();
    if (bHeard != 0) baseMs.push_back(static_cast<double>(bHeard - b0) * 1e-6);
  }
  const double latency = Median(ms);
  const double base = Median(baseMs);
  state.counters["latency_ms"] = latency;
  state.counters["baseline_ms"] = base;
  state.counters["register_ms"] = Median(registerMs);
  state.counters["ratio_to_baseline"] = base > 0 ? latency / base : 0;
  state.counters["period_ms"] = 1000.0 * SpeakerDeviceBlock() / kRate;
}

void BM_TapToDevice_cached(benchmark::State& state) { RunTap(state, TapKind::kCached); }
void BM_TapToDevice_cold(benchmark::State& state) { RunTap(state, TapKind::kCold); }
void BM_TapToDevice_afterClose(benchmark::State& state) { RunTap(state, TapKind::kAfterClose); }
void BM_TapToDevice_streamed(benchmark::State& state) { RunTap(state, TapKind::kStreamed); }

BENCHMARK(BM_TapToDevice_cached)
    ->Name("BM_TapToDevice/cached")
    ->UseManualTime()
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapToDevice_afterClose)
    ->Name("BM_TapToDevice/after_close")
    ->UseManualTime()
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapToDevice_cold)
    ->Name("BM_TapToDevice/cold")
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TapToDevice_streamed)
    ->Name("BM_TapToDevice/streamed")
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quenlark::audio

int main(int argc, char** argv) {
  return quenlark::bench::RunWithLogLevel(argc, argv, "error", false);
}
