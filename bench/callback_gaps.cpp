// Late device callbacks and gaps while the main thread changes volumes, as a user dragging the
// board's volume sliders does, on a machine loaded with `stress-ng --cpu <2 x cores>`. The
// engine plays 10 overlapping sounds at 44.1 kHz, half decoded whole and mixed on the device's
// thread (8 s loops), half read from files above the cache's size as they play (mixed ahead on
// the mixing thread), through SDL's disk driver and through a private PulseAudio's null sink
// (its monitor recorded). Each output plays twice per run: with the main thread setting one
// sound's volume every 1.5 ms in turn, and without (the baseline), the order alternating from
// run to run.
//
//   build/bench/callback_gaps [--seconds S] [--runs N] [--no-load] [--output disk|pulseaudio]
//                             [--every-us U]
//
// --seconds: the measured length of each phase (60 by default); --runs: the phases repeated in
// turn (1 by default), and the medians printed; --no-load: no stress-ng; --output: one output
// only; --every-us: the time between two volume changes.
// To compare two builds of the output in the same run, alternate their binaries run by run:
//   for i in 1 2 3; do for b in build-a build-b; do $b/bench/callback_gaps --seconds 60; done; done
//
// Per phase: the device's blocks, timed at the end of each callback (the device observer);
// `late`, intervals from the previous block over 1.5 times the block's length, and the longest
// (`longest_ms`); `mix_us`, the time from the first pull of the device thread's own mix (a
// silent stream added ahead of the sounds, pulled once the mixer lock is held) to the callback's
// end, as p99 and max; the volume calls' time on the main thread (`vol_*_us`, which includes
// waiting for the settings lock) and `late_in_vol`, late blocks whose interval overlaps a volume
// call of 1 ms or more; `gaps` and `gap_ms`, runs of exact zeros of 1 ms or more inside the
// sound; `underruns`, blocks the streamed sounds' ring could not fill. The disk driver only
// shows a gap when every sound is silent at once, so its underruns are the figure to read there.
// Needs stress-ng, sox, lame, pulseaudio and parec (scripts/install-deps).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/core_audio_system.h"
#include "audio/speaker_api.h"
#include "audio/stream/streamer.h"
#include "bench_support.h"
#include "sound_gaps.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace quenlark {
namespace {

using namespace std::chrono_literals;
using audio::stream::Frame;
using test_support::SoundServer;

constexpr int kSounds = 10;
constexpr int kRate = 44100;
constexpr double kLoopSeconds = 8;
constexpr double kLateFactor = 1.5;

double Frequency(int i) { return 220.0 * std::pow(2.0, i / 4.0); }
bool Streamed(int i) { return i % 2 == 1; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ThreadId() {
  thread_local const int id = static_cast<int>(::gettid());
  return id;
}

// Filled on the device's thread without a lock or an allocation; read once the observer is off.
struct Blocks {
  explicit Blocks(std::size_t capacity) : endNs(capacity), frames(capacity), mixNs(capacity) {}
  std::vector<int64_t> endNs;
  std::vector<uint32_t> frames;
  std::vector<int64_t> mixNs;  // -1: the probe was not pulled on the device's thread in this block
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> written{0};
  int64_t lastEnd = 0;  // the device's thread only
  std::atomic<int64_t> probeNs{0};
  std::atomic<int> probeThread{0};
};

void Observe(void* user, const Frame*, std::size_t count) {
  auto* b = static_cast<Blocks*>(user);
  const int64_t now = NowNs();
  const std::size_t i = b->next.fetch_add(1, std::memory_order_relaxed);
  if (i >= b->endNs.size()) return;
  const int64_t probe = b->probeNs.load(std::memory_order_acquire);
  const bool here = probe > b->lastEnd && b->probeThread.load(std::memory_order_relaxed) == ThreadId();
  b->endNs[i] = now;
  b->frames[i] = static_cast<uint32_t>(count);
  b->mixNs[i] = here ? now - probe : -1;
  b->lastEnd = now;
  b->written.fetch_add(1, std::memory_order_release);
}

// A silent stream that never blocks, so the output mixes it on the device's thread with the
// sounds decoded whole; added first, it is pulled first, and stamps when.
class Probe final : public audio::stream::Streamer {
 public:
  explicit Probe(Blocks* blocks) : blocks_(blocks) {}
  Pull Stream(std::span<Frame> frames) override {
    std::fill(frames.begin(), frames.end(), Frame{});
    return Stamp(frames.size());
  }
  Pull StreamAdd(std::span<Frame> out, float, std::span<Frame>) override { return Stamp(out.size()); }
  bool MayBlock() const override { return false; }

 private:
  Pull Stamp(std::size_t n) {
    blocks_->probeThread.store(ThreadId(), std::memory_order_relaxed);
    blocks_->probeNs.store(NowNs(), std::memory_order_release);
    return {static_cast<int>(n), true};
  }
  Blocks* blocks_;
};

struct VolumeCall {
  int64_t startNs;
  int64_t endNs;
};

struct Phase {
  std::size_t blocks = 0;
  int blockFrames = 0;
  int late = 0;
  double longestMs = 0;
  double longestAtS = 0;  // seconds from the first block observed to the end of the longest
  double mixP99Us = -1;
  double mixMaxUs = -1;
  std::size_t volumeCalls = 0;
  double volP99Us = 0;
  double volMaxUs = 0;
  int lateInVolume = 0;
  uint64_t underruns = 0;
  bench::Gaps gaps;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void Summarise(const Blocks& b, const std::vector<VolumeCall>& calls, Phase& ph) {
  const std::size_t n = std::min(b.written.load(std::memory_order_acquire), b.endNs.size());
  ph.blocks = n;
  ph.blockFrames = audio::SpeakerDeviceBlock();
  std::vector<double> mix;
  std::size_t call = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (b.mixNs[i] >= 0) mix.push_back(static_cast<double>(b.mixNs[i]) / 1e3);
    if (i == 0) continue;
    const int64_t from = b.endNs[i - 1];
    const int64_t interval = b.endNs[i] - from;
    if (static_cast<double>(interval) / 1e6 > ph.longestMs) {
      ph.longestMs = static_cast<double>(interval) / 1e6;
      ph.longestAtS = static_cast<double>(b.endNs[i] - b.endNs[0]) / 1e9;
    }
    if (static_cast<double>(interval) <= kLateFactor * 1e9 * b.frames[i] / kRate) continue;
    ++ph.late;
    // The calls are in time order: skip those that ended before this interval began.
    while (call < calls.size() && calls[call].endNs < from) ++call;
    for (std::size_t c = call; c < calls.size() && calls[c].startNs <= b.endNs[i]; ++c) {
      if (calls[c].endNs - calls[c].startNs >= 1'000'000) {
        ++ph.lateInVolume;
        break;
      }
    }
  }
  ph.mixP99Us = Percentile(mix, 0.99);
  ph.mixMaxUs = mix.empty() ? -1 : *std::max_element(mix.begin(), mix.end());
  std::vector<double> vol;
  vol.reserve(calls.size());
  for (const auto& c : calls) vol.push_back(static_cast<double>(c.endNs - c.startNs) / 1e3);
  ph.volumeCalls = calls.size();
  ph.volP99Us = std::max(0.0, Percentile(vol, 0.99));
  ph.volMaxUs = vol.empty() ? 0 : *std::max_element(vol.begin(), vol.end());
}

struct Settings {
  double seconds = 60;
  std::chrono::microseconds every{1500};
};

// The engine's 10 sounds on the output SDL's environment names now, for the measured spell,
// with or without the volume changes; the output's samples are read by the caller.
std::optional<Phase> Play(const std::vector<std::string>& sounds, const Settings& set, bool volumes,
                          std::string& error) {
  auto speaker = audio::NewRealSpeaker();
  auto engine = bench::NewEngine(speaker, kRate);
  if (!engine->Initialized()) {
    error = "the speaker did not open";
    return std::nullopt;
  }
  // A block every 64 frames at the least, and twice the spell.
  Blocks blocks(static_cast<std::size_t>(2 * (set.seconds + 10) * kRate / 64));
  speaker->Play({std::make_shared<Probe>(&blocks)});
  const uint64_t underrunsBefore = audio::SpeakerUnderruns();
  std::vector<audio::CoreSoundPtr> playing =
      bench::PlayInTurn(*engine, sounds, [](std::size_t i, audio::CoreAudioSystemSoundProperties& p) {
        p.Loop = !Streamed(static_cast<int>(i));
        p.Volume = 0.4;
      }, &error);
  std::vector<VolumeCall> calls;
  if (error.empty()) {
    // The decodes of the loops are done and the ring has settled.
    std::this_thread::sleep_for(1s);
    calls.reserve(static_cast<std::size_t>(set.seconds * 1e6 / static_cast<double>(set.every.count())) + 16);
    audio::SetDeviceObserver(&Observe, &blocks);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(set.seconds));
    if (!volumes) {
      std::this_thread::sleep_until(end);
    } else {
      auto next = start;
      for (std::size_t k = 0; std::chrono::steady_clock::now() < end; ++k) {
        // Each sound swings between 0.2 and 0.5 over a few seconds, never silent.
        const double v = 0.35 + 0.15 * std::sin(0.01 * static_cast<double>(k) + static_cast<double>(k % kSounds));
        const int64_t t0 = NowNs();
        playing[k % playing.size()]->SetVolume(v);
        calls.push_back({t0, NowNs()});
        // A late main thread does not make up for it with a burst.
        next = std::max(next + set.every, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
      }
    }
    audio::SetDeviceObserver(nullptr, nullptr);
  }
  // A callback under way when the observer went off has finished.
  std::this_thread::sleep_for(100ms);
  for (auto& s : playing) s->Stop();
  std::this_thread::sleep_for(500ms);
  Phase ph;
  ph.underruns = audio::SpeakerUnderruns() - underrunsBefore;
  Summarise(blocks, calls, ph);
  speaker->Close();
  engine->Exit();
  if (!error.empty()) return std::nullopt;
  return ph;
}

std::optional<Phase> Gapped(std::optional<Phase> ph, const std::string& recording, int rate, std::string& error) {
  if (!ph) return ph;
  auto gaps = bench::GapsIn(recording, rate, error);
  if (!gaps) return std::nullopt;
  ph->gaps = std::move(*gaps);
  return ph;
}

std::optional<Phase> DiskPhase(const std::vector<std::string>& sounds, const Settings& set, bool volumes,
                               const std::string& recording, std::string& error) {
  std::optional<Phase> ph;
  {
    test_support::DiskAudioOutput disk(recording);
    ph = Play(sounds, set, volumes, error);
  }
  return Gapped(std::move(ph), recording, kRate, error);
}

std::optional<Phase> PulsePhase(SoundServer& server, const std::vector<std::string>& sounds, const Settings& set,
                                bool volumes, const std::string& recording, std::string& error) {
  auto env = server.UseAsClient();
  test_support::ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  if (auto st = server.StartRecording(recording); !st) {
    error = st.error().message();
    return std::nullopt;
  }
  auto ph = Play(sounds, set, volumes, error);
  (void)server.StopRecording();
  return Gapped(std::move(ph), recording, server.Rate(), error);
}

std::string Line(const Phase& p) {
  return fmt::format(
      "blocks={} block={} late={} longest_ms={:.1f} at={:.1f}s mix_p99_us={:.0f} mix_max_us={:.0f} vol_calls={} "
      "vol_p99_us={:.0f} vol_max_us={:.0f} late_in_vol={} gaps={} gap_ms={:.1f} longest_gap_ms={:.1f} "
      "underruns={} sound_s={:.1f} first:{}",
      p.blocks, p.blockFrames, p.late, p.longestMs, p.longestAtS, p.mixP99Us, p.mixMaxUs, p.volumeCalls, p.volP99Us, p.volMaxUs,
      p.lateInVolume, p.gaps.gaps, p.gaps.gapMs, p.gaps.longestMs, p.underruns, p.gaps.soundSeconds, p.gaps.where);
}

template <typename F>
double MedianOf(const std::vector<Phase>& phases, F field) {
  std::vector<double> v;
  for (const auto& p : phases) v.push_back(static_cast<double>(field(p)));
  return bench::Median(v);
}

int Main(int argc, char** argv) {
  Settings set;
  int runs = 1;
  bool load = true;
  std::vector<std::string> outputs = {"disk", "pulseaudio"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      set.seconds = std::atof(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--no-load") {
      load = false;
    } else if (a == "--output" && i + 1 < argc && (argv[i + 1] == std::string_view("disk") ||
                                                   argv[i + 1] == std::string_view("pulseaudio"))) {
      outputs = {argv[++i]};
    } else if (a == "--every-us" && i + 1 < argc) {
      set.every = std::chrono::microseconds(std::atoll(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--runs N] [--no-load] [--output disk|pulseaudio] [--every-us U]\n",
                   argv[0]);
      return 2;
    }
  }
  if (set.seconds < 2 || runs < 1 || set.every.count() < 100) {
    std::fprintf(stderr, "callback_gaps: --seconds must be 2 or more, --runs 1 or more, --every-us 100 or more\n");
    return 2;
  }
  ::setenv("LOG_LEVEL", "error", 0);

  std::unique_ptr<SoundServer> server;
  if (std::find(outputs.begin(), outputs.end(), "pulseaudio") != outputs.end()) {
    auto started = SoundServer::Start(kRate);
    if (!started) {
      std::fprintf(stderr, "callback_gaps: %s\n", started.error().message().c_str());
      return 1;
    }
    server = std::move(*started);
  }
  test_support::TempDir dir;
  std::vector<std::string> sounds;
  // Read as they play for the whole phase, and above what the cache takes.
  const double streamedSeconds = std::max(set.seconds + 5, 60.0);
  for (int i = 0; i < kSounds; ++i) {
    test_support::Mp3Options o;
    o.frequency = Frequency(i);
    o.amplitude = 0.3;
    o.seconds = Streamed(i) ? streamedSeconds : kLoopSeconds;
    o.bitrate = Streamed(i) ? 320 : 128;
    sounds.push_back(dir.File(fmt::format("sound-{}.mp3", i)));
    if (auto st = test_support::GenerateMp3(sounds.back(), o); !st) {
      std::fprintf(stderr, "callback_gaps: %s\n", st.error().message().c_str());
      return 1;
    }
    const auto size = static_cast<int64_t>(std::filesystem::file_size(sounds.back()));
    if (Streamed(i) != (size > audio::STREAMING_THRESHOLD)) {
      std::fprintf(stderr, "callback_gaps: %s has %lld bytes, on the wrong side of the streaming threshold\n",
                   sounds.back().c_str(), static_cast<long long>(size));
      return 1;
    }
  }

  bench::Stress stress;
  if (load && !stress.Start()) {
    std::fprintf(stderr, "callback_gaps: cannot start stress-ng\n");
    return 1;
  }
  fmt::print("{} s per phase, {} run(s), {}, a volume change every {} us\n", set.seconds, runs,
             load ? fmt::format("stress-ng --cpu {}", stress.Workers()) : "no load", set.every.count());
  std::fflush(stdout);
  // [output][volumes]
  std::vector<Phase> results[2][2];
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    for (std::size_t out = 0; out < outputs.size() && status == 0; ++out) {
      for (int turn = 0; turn < 2 && status == 0; ++turn) {
        const bool volumes = (turn + run) % 2 == 1;
        if (load && !stress.Running()) {
          fmt::print("stress-ng had ended: started again\n");
          if (!stress.Start()) {
            std::fprintf(stderr, "callback_gaps: cannot start stress-ng again\n");
            status = 1;
            break;
          }
        }
        std::string error;
        const std::string recording = dir.File("output.raw");
        auto ph = outputs[out] == "disk" ? DiskPhase(sounds, set, volumes, recording, error)
                                         : PulsePhase(*server, sounds, set, volumes, recording, error);
        const std::string name = fmt::format("{}/{}", outputs[out], volumes ? "volumes" : "still");
        if (!ph) {
          fmt::print(stderr, "callback_gaps: {}: {}\n", name, error);
          status = 1;
          break;
        }
        fmt::print("run {} {}: {}\n", run + 1, name, Line(*ph));
        std::fflush(stdout);
        results[out][volumes ? 1 : 0].push_back(*ph);
      }
    }
  }
  stress.Stop();
  for (std::size_t out = 0; out < outputs.size() && status == 0; ++out) {
    for (int volumes = 0; volumes < 2; ++volumes) {
      const auto& r = results[out][volumes];
      fmt::print(
          "median {}/{}: late={} longest_ms={:.1f} mix_max_us={:.0f} vol_max_us={:.0f} late_in_vol={} gaps={} "
          "gap_ms={:.1f} underruns={}\n",
          outputs[out], volumes ? "volumes" : "still", MedianOf(r, [](const Phase& p) { return p.late; }),
          MedianOf(r, [](const Phase& p) { return p.longestMs; }),
          MedianOf(r, [](const Phase& p) { return p.mixMaxUs; }),
          MedianOf(r, [](const Phase& p) { return p.volMaxUs; }),
          MedianOf(r, [](const Phase& p) { return p.lateInVolume; }),
          MedianOf(r, [](const Phase& p) { return p.gaps.gaps; }),
          MedianOf(r, [](const Phase& p) { return p.gaps.gapMs; }),
          MedianOf(r, [](const Phase& p) { return p.underruns; }));
    }
  }
  return status;
}

}  // namespace
}  // namespace quenlark

int main(int argc, char** argv) { return quenlark::Main(argc, argv); }
