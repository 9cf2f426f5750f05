// How many voices one core mixes in real time: each voice is a looping buffered sound through
// the playback chain (loop, resampler, pause switch, volume stage), summed by the mixer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/stream/buffer.h"
#include "audio/stream/mixer.h"
#include "audio/stream/resample.h"
#include "audio/stream/stages.h"

namespace {

using namespace quenlark::audio::stream;

constexpr int kOutputRate = 44100;
constexpr int kPeriod = 512;  // frames per pull, as the output's mixing thread pulls

BufferPtr NoiseBuffer(int rate, double seconds, unsigned seed) {
  auto b = NewBuffer(Format{SampleRate{rate}, 2, 2});
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-8000, 8000);
  std::vector<int16_t> pcm(static_cast<std::size_t>(rate * seconds) * 2);
  for (auto& s : pcm) s = static_cast<int16_t>(d(rng));
  b->AppendPCM(pcm);
  return b;
}

StreamerPtr Voice(const BufferPtr& buf, int sourceRate, int i) {
  auto src = buf->Slice(0, buf->Len());
  // Start the voices at different places so they do not read in lock step.
  (void)src->Seek((static_cast<int64_t>(i) * 7919) % buf->Len());
  auto loop = NewLoop(src);
  auto res = NewResample(4, static_cast<double>(sourceRate) / kOutputRate, loop);
  auto ctrl = std::make_shared<Ctrl>(res, false);
  return std::make_shared<Volume>(ctrl, 2.0, -8.0 * (1.0 - 0.7), false);
}

void RunMix(benchmark::State& state, int sourceRate) {
  const int voices = static_cast<int>(state.range(0));
  Mixer mixer;
  std::vector<BufferPtr> buffers;
  for (int i = 0; i < 8; ++i) buffers.push_back(NoiseBuffer(sourceRate, 2.0, static_cast<unsigned>(i + 1)));
  for (int i = 0; i < voices; ++i) mixer.Add(Voice(buffers[static_cast<std::size_t>(i) % buffers.size()], sourceRate, i));
  std::vector<Frame> out(kPeriod);
  // Warm up: soxr fills its delay line, the mixer sizes its scratch buffer.
  for (int i = 0; i < 4; ++i) mixer.Stream(out);
  for (auto _ : state) {
    mixer.Stream(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (mixer.Len() != static_cast<std::size_t>(voices)) state.SkipWithError("a voice ended");
  // Seconds of output per pull times voices, over the time spent: voices kept in real time.
  state.counters["realtime_voices"] = benchmark::Counter(static_cast<double>(voices) * kPeriod / kOutputRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MixBufferedVoices(benchmark::State& state) { RunMix(state, 44100); }
void BM_MixResampledVoices(benchmark::State& state) { RunMix(state, 48000); }

// The floor: summing already decoded float frames, no chain and no conversion.
void BM_MixBaseline(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  std::vector<std::vector<Frame>> srcs(static_cast<std::size_t>(voices), std::vector<Frame>(kOutputRate));
  for (std::size_t v = 0; v < srcs.size(); ++v) {
    for (std::size_t i = 0; i < srcs[v].size(); ++i) srcs[v][i] = {static_cast<float>(i % 97) * 1e-3f, 0.0f};
  }
  std::vector<Frame> out(kPeriod);
  std::size_t pos = 0;
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), Frame{});
    for (const auto& s : srcs) {
      const Frame* p = s.data() + pos;
      for (int i = 0; i < kPeriod; ++i) {
        out[static_cast<std::size_t>(i)].left += p[i].left;
        out[static_cast<std::size_t>(i)].right += p[i].right;
      }
    }
    pos = (pos + kPeriod) % (kOutputRate - kPeriod);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["realtime_voices"] = benchmark::Counter(static_cast<double>(voices) * kPeriod / kOutputRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_MixBaseline)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixBufferedVoices)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixResampledVoices)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
