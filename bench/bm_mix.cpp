// How many voices one core mixes in real time: each voice is a looping buffered sound through
// the playback chain (loop, resampler, pause switch, volume stage), summed by the mixer.
// BM_MixBufferedVoices also times, in the same iterations, the floor for that work: a plain
// loop that converts the same 16-bit samples (same content, same places) to float, applies the
// gain and sums them; ratio_to_floor is the chain's time over the floor's. BM_MixFloor times
// that floor alone, for its realtime_voices beside the chain's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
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

constexpr double kVoiceExponent = -8.0 * (1.0 - 0.7);

std::vector<int16_t> NoisePcm(int rate, double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-8000, 8000);
  std::vector<int16_t> pcm(static_cast<std::size_t>(rate * seconds) * 2);
  for (auto& s : pcm) s = static_cast<int16_t>(d(rng));
  return pcm;
}

BufferPtr NoiseBuffer(int rate, double seconds, unsigned seed) {
  auto b = NewBuffer(Format{SampleRate{rate}, 2, 2});
  b->AppendPCM(NoisePcm(rate, seconds, seed));
  return b;
}

int64_t VoiceStart(int i, int64_t len) { return (static_cast<int64_t>(i) * 7919) % len; }

// out += gain * pcm as float, eight samples a step: the least work a voice can cost.
void FloorVoice(float* __restrict out, const int16_t* __restrict pcm, std::size_t n, float gain) {
  using I8 = int16_t __attribute__((vector_size(16)));
  using F8 = float __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    I8 s;
    F8 o;
    std::memcpy(&s, pcm + i, sizeof s);
    std::memcpy(&o, out + i, sizeof o);
    o += __builtin_convertvector(s, F8) * gain;
    std::memcpy(out + i, &o, sizeof o);
  }
  for (; i < n; ++i) out[i] += static_cast<float>(pcm[i]) * gain;
}

StreamerPtr Voice(const BufferPtr& buf, int sourceRate, int i) {
  auto src = buf->Slice(0, buf->Len());
  // Start the voices at different places so they do not read in lock step.
  (void)src->Seek(VoiceStart(i, buf->Len()));
  auto loop = NewLoop(src);
  auto res = NewResample(4, static_cast<double>(sourceRate) / kOutputRate, loop);
  auto ctrl = std::make_shared<Ctrl>(res, false);
  return std::make_shared<Volume>(ctrl, 2.0, kVoiceExponent, false);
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

constexpr int kBuffers = 8;

// The least work the chain's mix of `voices` buffered voices can be: the same 16-bit samples
// (the same eight buffers, each voice from the same place) converted to float, scaled by the
// same gain and summed, eight samples a step.
struct FloorMix {
  explicit FloorMix(int voices) : voices(voices), floorPos(static_cast<std::size_t>(voices)), out(2 * kPeriod) {
    for (int i = 0; i < kBuffers; ++i) pcm.push_back(NoisePcm(kOutputRate, 2.0, static_cast<unsigned>(i + 1)));
    len = static_cast<int64_t>(pcm[0].size() / 2);
    for (int i = 0; i < voices; ++i) floorPos[static_cast<std::size_t>(i)] = VoiceStart(i, len);
  }
  void Run() {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int v = 0; v < voices; ++v) {
      const int16_t* src = pcm[static_cast<std::size_t>(v) % kBuffers].data();
      int64_t& pos = floorPos[static_cast<std::size_t>(v)];
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(kPeriod)) {
        const std::size_t n = std::min<std::size_t>(kPeriod - done, static_cast<std::size_t>(len - pos));
        FloorVoice(out.data() + 2 * done, src + 2 * pos, 2 * n, gain);
        done += n;
        pos = (pos + static_cast<int64_t>(n)) % len;
      }
    }
  }

  int voices;
  std::vector<std::vector<int16_t>> pcm;
  std::vector<int64_t> floorPos;
  int64_t len = 0;
  float gain = static_cast<float>(std::pow(2.0, kVoiceExponent)) / 32768.0f;
  std::vector<float> out;
};

void BM_MixBufferedVoices(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int voices = static_cast<int>(state.range(0));
  std::vector<BufferPtr> buffers;
  for (int i = 0; i < kBuffers; ++i) buffers.push_back(NoiseBuffer(kOutputRate, 2.0, static_cast<unsigned>(i + 1)));
  Mixer mixer;
  for (int i = 0; i < voices; ++i) mixer.Add(Voice(buffers[static_cast<std::size_t>(i) % kBuffers], kOutputRate, i));
  FloorMix floorMix(voices);
  std::vector<Frame> out(kPeriod);
  const std::vector<float>& floorOut = floorMix.out;

  for (int i = 0; i < 4; ++i) {
    mixer.Stream(out);
    floorMix.Run();
  }
  double chainSeconds = 0;
  double floorSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    mixer.Stream(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    floorMix.Run();
    benchmark::DoNotOptimize(floorOut.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double chain = std::chrono::duration<double>(t1 - t0).count();
    chainSeconds += chain;
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(chain);
  }
  if (mixer.Len() != static_cast<std::size_t>(voices)) state.SkipWithError("a voice ended");
  // The two must have produced the same sum.
  float worst = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    worst = std::max({worst, std::abs(out[i].left - floorOut[2 * i]), std::abs(out[i].right - floorOut[2 * i + 1])});
  }
  if (worst > 1e-3f) state.SkipWithError("the chain and the floor disagree");
  state.counters["ratio_to_floor"] = floorSeconds > 0 ? chainSeconds / floorSeconds : 0;
  state.counters["floor_us"] = 1e6 * floorSeconds / static_cast<double>(state.iterations());
  state.counters["realtime_voices"] = benchmark::Counter(static_cast<double>(voices) * kPeriod / kOutputRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}
void BM_MixResampledVoices(benchmark::State& state) { RunMix(state, 48000); }

// The floor of BM_MixBufferedVoices on its own: the same samples from the same places,
// converted, scaled and summed without the chain (FloorMix). Its realtime_voices bound the
// chain's from above.
void BM_MixFloor(benchmark::State& state) {
  FloorMix floorMix(static_cast<int>(state.range(0)));
  for (int i = 0; i < 4; ++i) floorMix.Run();
  for (auto _ : state) {
    floorMix.Run();
    benchmark::DoNotOptimize(floorMix.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["realtime_voices"] = benchmark::Counter(static_cast<double>(floorMix.voices) * kPeriod / kOutputRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_MixFloor)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixBufferedVoices)
    ->Arg(16)
    ->Arg(512)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixResampledVoices)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
