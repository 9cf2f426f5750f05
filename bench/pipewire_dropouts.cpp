// Dropouts through PipeWire on a loaded machine, as users hear them: a private PipeWire stack at
// 48 kHz (pipewire, wireplumber, pipewire-pulse, a null sink), the machine loaded with
// `stress-ng --cpu <2 x cores>`, 10 overlapping sounds played by the engine through the real
// speaker, by SDL's pulseaudio driver and by its pipewire driver, and, as the baselines in the
// same run, 10 paplay streams of similar tones and one pacat stream, as the program's is one,
// that asks the server for no more buffering than the program's device does (its block, at its
// rate and format). The sink's
// monitor is recorded; a dropout is a run of exact zeros of 1 ms or more between the first and
// the last sound of a phase.
//
//   build/bench/pipewire_dropouts [--seconds S] [--runs N] [--no-load] [--cpu W] [--loop L]
//
// --seconds: the length of each phase (120 by default); --runs: the phases are repeated in turn
// (1 by default), and the medians printed; --no-load: no stress-ng; --cpu: stress-ng's workers;
// --loop: the engine's sounds are L-second loops, decoded whole, instead of files as long as the
// phase read as they play.
// Needs stress-ng, sox, lame, paplay, pacat and the PipeWire packages of scripts/install-deps.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/core_audio_system.h"
#include "audio/speaker_api.h"
#include "bench_support.h"
#include "sound_gaps.h"
#include "support/audio_fixtures.h"
#include "support/disk_output.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace quenlark {
namespace {

using namespace std::chrono_literals;
using test_support::SoundServer;

constexpr int kSounds = 10;
constexpr int kSinkRate = 48000;
constexpr int kProgramRate = 44100;  // the engine's

double Frequency(int i) { return 220.0 * std::pow(2.0, i / 4.0); }

struct Dropouts : bench::Gaps {
  int64_t periodMicros = -1;
  uint64_t underruns = 0;
  int deviceBlock = 0;  // frames per callback
};

std::optional<Dropouts> Analyse(const std::string& recording, std::string& error) {
  auto gaps = bench::GapsIn(recording, kSinkRate, error);
  if (!gaps) return std::nullopt;
  Dropouts d;
  static_cast<bench::Gaps&>(d) = std::move(*gaps);
  return d;
}

// The engine's 10 loops through the speaker by SDL's driver.
std::optional<Dropouts> ProgramPhase(SoundServer& server, const std::vector<std::string>& sounds, bool loop,
                                     const char* driver, double seconds, const std::string& recording,
                                     std::string& error) {
  test_support::ScopedEnv sdlDriver("SDL_AUDIODRIVER", driver);
  if (auto st = server.StartRecording(recording); !st) {
    error = st.error().message();
    return std::nullopt;
  }
  auto speaker = audio::NewRealSpeaker();
  auto engine = bench::NewEngine(speaker, kProgramRate);
  if (!engine->Initialized()) {
    error = "the speaker did not open on the sound server";
    (void)server.StopRecording();
    return std::nullopt;
  }
  const uint64_t underrunsBefore = audio::SpeakerUnderruns();
  std::vector<audio::CoreSoundPtr> playing =
      bench::PlayInTurn(*engine, sounds, [loop](std::size_t, audio::CoreAudioSystemSoundProperties& p) {
        // A file as long as the phase is read as it plays, as the program reads a long file.
        if (!loop) p.FileSize = audio::STREAMING_THRESHOLD + 1;
        p.Loop = loop;
        p.Volume = 0.1;
      }, &error);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
  const int64_t period = server.PlaybackPeriodMicros();
  const int block = audio::SpeakerDeviceBlock();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
  for (auto& s : playing) s->Stop();
  std::this_thread::sleep_for(500ms);
  const uint64_t underruns = audio::SpeakerUnderruns() - underrunsBefore;
  speaker->Close();
  engine->Exit();
  (void)server.StopRecording();
  if (!error.empty()) return std::nullopt;
  auto d = Analyse(recording, error);
  if (d) {
    d->periodMicros = period;
    d->underruns = underruns;
    d->deviceBlock = block;
  }
  return d;
}

// count players of tones made by sox as they play; pipeline(i, seconds) is the i-th one's shell
// command.
std::optional<Dropouts> PlayerPhase(SoundServer& server, double seconds, int count,
                                    const std::function<std::string(int, double)>& pipeline,
                                    const std::string& recording, std::string& error) {
  if (auto st = server.StartRecording(recording); !st) {
    error = st.error().message();
    return std::nullopt;
  }
  std::vector<pid_t> players;
  for (int i = 0; i < count; ++i) {
    players.push_back(bench::Spawn({"sh", "-c", pipeline(i, seconds - 0.1 * i)}, false));
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2));
  const int64_t period = server.PlaybackPeriodMicros();
  for (pid_t pid : players) {
    if (pid > 0 && !bench::WaitExit(pid, std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 10'000))) {
      ::kill(pid, SIGKILL);
      bench::WaitExit(pid, 2s);
      error = "a paplay did not end in time";
    }
  }
  std::this_thread::sleep_for(500ms);
  (void)server.StopRecording();
  if (!error.empty()) return std::nullopt;
  auto d = Analyse(recording, error);
  if (d) d->periodMicros = period;
  return d;
}

std::string Line(const Dropouts& d) {
  return fmt::format(
      "gaps={} gap_ms={:.1f} longest_ms={:.1f} sound_s={:.1f} period_us={} underruns={} block={} first:{}", d.gaps,
      d.gapMs, d.longestMs, d.soundSeconds, d.periodMicros, d.underruns, d.deviceBlock, d.where);
}

int Main(int argc, char** argv) {
  double seconds = 120;
  int runs = 1;
  bool load = true;
  long workers = bench::Stress::DefaultWorkers();
  double loopSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--no-load") {
      load = false;
    } else if (a == "--cpu" && i + 1 < argc) {
      workers = std::atol(argv[++i]);
    } else if (a == "--loop" && i + 1 < argc) {
      loopSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--runs N] [--no-load] [--cpu W] [--loop L]\n", argv[0]);
      return 2;
    }
  }
  if (seconds < 2 || runs < 1 || loopSeconds < 0 || workers < 1) {
    std::fprintf(stderr,
                 "pipewire_dropouts: --seconds must be 2 or more, --runs and --cpu 1 or more, --loop positive\n");
    return 2;
  }
  ::setenv("LOG_LEVEL", "error", 0);

  auto server = SoundServer::Start(kSinkRate, SoundServer::Kind::PipeWire);
  if (!server) {
    std::fprintf(stderr, "pipewire_dropouts: %s\n", server.error().message().c_str());
    return 1;
  }
  auto env = (*server)->UseAsClient();
  test_support::TempDir dir;
  std::vector<std::string> sounds;
  for (int i = 0; i < kSounds; ++i) {
    test_support::Mp3Options o;
    o.frequency = Frequency(i);
    o.seconds = loopSeconds > 0 ? loopSeconds : seconds + 2;
    sounds.push_back(dir.File(fmt::format("sound-{}.mp3", i)));
    if (auto st = test_support::GenerateMp3(sounds.back(), o); !st) {
      std::fprintf(stderr, "pipewire_dropouts: %s\n", st.error().message().c_str());
      return 1;
    }
  }

  bench::Stress stress(workers);
  if (load && !stress.Start()) {
    std::fprintf(stderr, "pipewire_dropouts: cannot start stress-ng\n");
    return 1;
  }
  fmt::print("{} s per phase, {} run(s), {}, {}\n", seconds, runs,
             load ? fmt::format("stress-ng --cpu {}", stress.Workers()) : "no load",
             loopSeconds > 0 ? fmt::format("{} s loops", loopSeconds) : "sounds as long as a phase");
  const char* names[] = {"program/pulseaudio", "program/pipewire", "paplay", "pacat"};
  constexpr int kPhases = 4;
  std::vector<Dropouts> results[kPhases];
  // paplay asks the server for its default buffering, two seconds. One pacat, one stream as the
  // program's, asks for the program's block: what the server gives any client with that buffer.
  auto paplay = [](int i, double s) {
    return fmt::format(
        "sox -q -n -t raw -r {0} -c 2 -b 16 -e signed-integer - synth {1:.3f} sine {2:.2f} vol 0.05 | "
        "paplay --raw --rate={0} --channels=2 --format=s16le",
        kSinkRate, s, Frequency(i));
  };
  int block = 0;
  auto pacat = [&block](int i, double s) {
    return fmt::format(
        "sox -q -n -t raw -r {0} -c 2 -b 32 -e floating-point - synth {1:.3f} sine {2:.2f} vol 0.05 | "
        "pacat --raw --rate={0} --channels=2 --format=float32le --latency={3}",
        kProgramRate, s, Frequency(i), block * 2 * static_cast<int>(sizeof(float)));
  };
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    for (int phase = 0; phase < kPhases; ++phase) {
      std::string error;
      const std::string recording = dir.File("monitor.raw");
      std::optional<Dropouts> d;
      if (phase < 2) {
        d = ProgramPhase(**server, sounds, loopSeconds > 0, phase == 0 ? "pulseaudio" : "pipewire", seconds, recording,
                         error);
        if (d && phase == 0) block = d->deviceBlock;
      } else if (phase == 2) {
        d = PlayerPhase(**server, seconds, kSounds, paplay, recording, error);
      } else if (block > 0) {
        d = PlayerPhase(**server, seconds, 1, pacat, recording, error);
        if (d) d->deviceBlock = block;
      } else {
        error = "the program's device block is not known";
      }
      if (!d) {
        fmt::print(stderr, "pipewire_dropouts: {}: {}\n", names[phase], error);
        status = 1;
        break;
      }
      fmt::print("run {} {}: {}\n", run + 1, names[phase], Line(*d));
      std::fflush(stdout);
      results[phase].push_back(*d);
    }
  }
  stress.Stop();
  for (int phase = 0; phase < kPhases && status == 0; ++phase) {
    std::vector<double> gaps, gapMs;
    for (const auto& d : results[phase]) {
      gaps.push_back(d.gaps);
      gapMs.push_back(d.gapMs);
    }
    fmt::print("median {}: gaps={} gap_ms={:.1f}\n", names[phase], bench::Median(gaps), bench::Median(gapMs));
  }
  return status;
}

}  // namespace
}  // namespace quenlark

int main(int argc, char** argv) { return quenlark::Main(argc, argv); }
