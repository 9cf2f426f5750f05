// What the instances' progress reports cost by themselves. Each playing instance has its own
// playback thread, which wakes once per progress interval (1 ms for sounds of up to 10 s,
// 5 ms up to 60 s) to call OnProgress. N instances of a sound of the given length play on an
// output that never pulls them (so nothing else runs), for 5 s; cpu_percent is the process
// CPU over that time.
//
// Baselines in the same run: floor_percent, N bare threads that only wait on a condition
// variable with the same interval and call nothing (the least a thread per instance can
// cost), and one_thread_percent, a single thread waking at the interval and calling N empty
// functions (what one shared timer would cost).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace quenlark;
using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(5);

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes every stream and never pulls it: the instances play for as long as they are left.
class IdleSpeaker final : public audio::SpeakerAPI {
 public:
  void Clear() override {}
  void Close() override {}
  Status Init(audio::stream::SampleRate rate, int) override {
    rate_ = rate;
    return {};
  }
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }
  void Play(std::vector<audio::stream::StreamerPtr>) override {}
  void PlayAndWait(std::vector<audio::stream::StreamerPtr>) override {}
  Status Resume() override { return {}; }
  audio::stream::SampleRate SampleRate() const override { return rate_; }
  Status Suspend() override { return {}; }

 private:
  std::mutex mu_;
  audio::stream::SampleRate rate_{44100};
};

// CPU percent of `threads` threads running body for kRun.
template <typename Body>
double CpuOf(int threads, Body body) {
  std::atomic<bool> stop{false};
  const double cpu0 = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) running.emplace_back([&] { body(stop); });
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (auto& t : running) t.join();
  return 100.0 * (ProcessCpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits out interval after interval, as a playback thread does, and calls calls functions.
double Waking(int threads, std::chrono::nanoseconds interval, int calls) {
  std::atomic<long> sink{0};
  return CpuOf(threads, [&](std::atomic<bool>& stop) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    while (!stop.load()) {
      cv.wait_until(lock, Clock::now() + interval, [&] { return stop.load(); });
      for (int i = 0; i < calls; ++i) sink.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

void BM_ProgressThreads(benchmark::State& state) {
  const int instances = static_cast<int>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  const auto interval =
      audio::getProgressTimeUpdateInterval(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)));
  const std::string& path = bench::ToneMp3(seconds);
  auto engine = bench::NewEngine(std::make_shared<IdleSpeaker>(), 44100);
  std::atomic<long> reports{0};
  double cpu = 0, floor = 0, one = 0, perSecond = 0;
  for (auto _ : state) {
    std::vector<audio::CoreSoundPtr> sounds;
    for (int i = 0; i < instances; ++i) {
      audio::CoreAudioSystemSoundProperties p;
      p.SoundID = "s" + std::to_string(i);
      p.FilePath = path;
      p.FileSize = 1000;  // decoded whole, never cached
      p.Loop = true;
      auto callbacks = std::make_shared<audio::CoreSoundCallbacks>();
      callbacks->OnProgress = [&reports](audio::CoreSoundInterface&) { reports.fetch_add(1); };
      auto r = engine->RegisterNewSound(p, callbacks);
      if (!r) {
        state.SkipWithError("registration failed");
        return;
      }
      sounds.push_back(*r);
    }
    engine->WaitForFills();
    for (auto& s : sounds) s->Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long reports0 = reports.load();
    const double cpu0 = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRun);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
    perSecond = static_cast<double>(reports.load() - reports0) / wall;
    for (auto& s : sounds) s->Stop();
    sounds.clear();
    floor = Waking(instances, interval, 0);
    one = Waking(1, interval, instances);
  }
  engine->Exit();
  state.counters["cpu_percent"] = cpu;
  state.counters["reports_per_s"] = perSecond;
  state.counters["floor_percent"] = floor;
  state.counters["one_thread_percent"] = one;
}
BENCHMARK(BM_ProgressThreads)
    ->ArgNames({"instances", "seconds"})
    ->Args({10, 9})
    ->Args({10, 30})
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return quenlark::bench::RunWithLogLevel(argc, argv, "warn", true); }
