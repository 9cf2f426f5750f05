// Whole-file MP3 decoding into a sample buffer, as multiples of real time (x_realtime),
// against the mpg123 command-line program decoding the same file in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"
#include "audio/stream/buffer.h"
#include "support/audio_fixtures.h"

namespace {

using namespace quenlark;

constexpr double kSeconds = 60.0;

const std::string& Fixture() {
  test_support::Mp3Options o;
  o.signal = test_support::Signal::Noise;  // a full spectrum costs the decoder most
  o.amplitude = 0.3;
  o.seconds = kSeconds;
  o.sampleRate = 44100;
  o.channels = 2;
  o.bitrate = 192;
  const std::string& path = test_support::SharedMp3(o);
  if (path.empty()) {
    std::fprintf(stderr, "cannot generate the benchmark's MP3 (sox and lame needed)\n");
    std::exit(1);
  }
  return path;
}

void Realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Open, decode and append the 16-bit samples to a buffer, as the engine fills its cache.
void BM_DecodeMp3(benchmark::State& state) {
  const std::string& path = Fixture();
  auto fs = audio::NewDefaultFileSystem();
  auto decoder = audio::NewDefaultAudioDecoder();
  for (auto _ : state) {
    auto file = fs->Open(path);
    auto decoded = decoder->DecodeMP3(*file);
    if (!decoded) {
      state.SkipWithError(decoded.error().message().c_str());
      return;
    }
    auto buf = audio::stream::NewBuffer(decoded->format);
    if (!audio::AppendDecoded(*buf, *decoded->streamer)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(buf->Len());
    (void)decoded->streamer->Close();
  }
  Realtime(state);
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The same through float frames (Buffer::Append), for comparison with the 16-bit path.
void BM_DecodeMp3Frames(benchmark::State& state) {
  const std::string& path = Fixture();
  auto decoder = audio::NewDefaultAudioDecoder();
  for (auto _ : state) {
    auto file = audio::OpenOsFile(path);
    auto decoded = decoder->DecodeMP3(*file);
    if (!decoded) {
      state.SkipWithError(decoded.error().message().c_str());
      return;
    }
    auto buf = audio::stream::NewBuffer(decoded->format);
    if (!buf->Append(*decoded->streamer)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(buf->Len());
    (void)decoded->streamer->Close();
  }
  Realtime(state);
}
BENCHMARK(BM_DecodeMp3Frames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Baseline: `mpg123 -q -s FILE > /dev/null`, process start included.
void BM_DecodeMp3Cli(benchmark::State& state) {
  const std::string& path = Fixture();
  for (auto _ : state) {
    auto r = test_support::RunCommand({"mpg123", "-q", "-s", path});
    if (!r || r->exitStatus != 0) {
      state.SkipWithError("mpg123 failed");
      return;
    }
  }
  Realtime(state);
}
BENCHMARK(BM_DecodeMp3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
