#pragma once

// What the benchmark programs share: a main that keeps the log out of the report, the median
// of a run's samples, and the engine and probe pieces of the audio-output benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "support/audio_fixtures.h"

namespace quenlark::bench {

// Runs the registered benchmarks with the log kept to level and above. It is set before the
// first record, as the logger reads LOG_LEVEL once; keepUserLevel leaves a level already set.
inline int RunWithLogLevel(int argc, char** argv, const char* level, bool keepUserLevel) {
  ::setenv("LOG_LEVEL", level, keepUserLevel ? 0 : 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The upper median; 0 for no samples.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Whether any of the frames carries sound, for the probes that time a sound's first sample.
inline bool AnySound(const audio::stream::Frame* frames, std::size_t n) {
  return std::any_of(frames, frames + n,
                     [](const audio::stream::Frame& f) { return f.left != 0.0f || f.right != 0.0f; });
}

// A tone of the given length, made once per process, loud from its first sample on so that the
// probes hear it at once.
inline const std::string& ToneMp3(double seconds) {
  test_support::Mp3Options o;
  o.seconds = seconds;
  o.amplitude = 0.5;
  return test_support::SharedMp3(o);
}

// The engine as the application builds it, on the given output, opened at rate (which gives
// the application's quarter-second buffer).
inline std::shared_ptr<audio::CoreAudioSystem> NewEngine(std::shared_ptr<audio::SpeakerAPI> speaker, int rate) {
  auto engine = audio::NewCoreAudioSystem(std::move(speaker), audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                          audio::NewDefaultAudioDecoder());
  engine->Initialize(rate);
  return engine;
}

}  // namespace quenlark::bench
