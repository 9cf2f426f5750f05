#pragma once

// What the board benchmarks share: a board of N sounds over F generated one-second MP3s (kept
// between runs under the temporary folder), and the UI thread's heartbeat that measures stalls.

#include <QObject>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "support/audio_fixtures.h"
#include "ui/application_window/application_window.h"
#include "ui/toolkit/application.h"

namespace quenlark::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The config.json of a board of sounds over files MP3s, made once.
inline fs::path Fixture(int files, int sounds) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") / "quenlark-bench-board-show-v1";
  fs::create_directories(d);
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < files;) {
      const fs::path f = d / fmt::format("f{:04}.mp3", i);
      if (fs::exists(f)) continue;
      test_support::Mp3Options o;
      o.signal = test_support::Signal::Tone;
      o.frequency = 200.0 + 1.5 * i;
      o.amplitude = 0.2 + 0.0007 * (i % 1000);
      o.seconds = 1.0;
      const fs::path part = d / fmt::format("f{:04}.part.mp3", i);
      if (!test_support::GenerateMp3(part.string(), o)) std::exit(1);
      fs::rename(part, f);
    }
  };
  std::vector<std::thread> pool;
  for (int w = 0; w < 3; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  std::string list;
  for (int i = 0; i < sounds; ++i) {
    if (i) list += ",";
    list += fmt::format(R"({{"id":"s{0}","label":"Sound {0}","file":"f{1:04}.mp3","volume":0.5,"position":{0}}})", i,
                        i % files);
  }
  const fs::path config = d / fmt::format("config-{}-{}.json", sounds, files);
  std::ofstream(config) << fmt::format(
      R"({{"audio":{{"sampleRate":44100}},"collections":[{{"id":"bench","name":"Bench","sounds":[{}]}}]}})", list);
  return config;
}

// The longest gap between the ticks of a 2 ms timer on the UI thread, since Reset.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = ThreadCpuMs();
      if (now - last_ > max_) {
        max_ = now - last_;
        maxEnd_ = now;
        maxCpu_ = cpu - lastCpu_;
      }
      if (recording_) cpuPerPing_.push_back(cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    timer_.start();
  }
  void Reset() {
    last_ = Clock::now();
    lastCpu_ = ThreadCpuMs();
    max_ = {};
    maxCpu_ = 0;
  }
  // From now on the UI thread's CPU time before each tick is kept, until Taken.
  void Record() {
    Reset();
    cpuPerPing_.clear();
    recording_ = true;
  }
  std::vector<double> Taken() {
    recording_ = false;
    return std::exchange(cpuPerPing_, {});
  }
  // The UI thread's own CPU time within the longest gap: the rest of it the thread waited
  // (for the CPU, on a busy machine, or for another thread).
  double MaxCpuMs() const { return maxCpu_; }
  double MaxMs() const { return Ms(std::max(max_, Clock::now() - last_)); }
  // The longest gap's end.
  Clock::time_point MaxEnd() const { return maxEnd_; }

 private:
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  Clock::duration max_{};
  Clock::time_point maxEnd_;
  double lastCpu_ = 0, maxCpu_ = 0;
  bool recording_ = false;
  std::vector<double> cpuPerPing_;

  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  }
};

// The program's window over the board at config, as the program builds it (real engine,
// provider, pictures), shown at 1200x740 in the corner and exposed; nullopt if it never is.
struct BoardWindow {
  std::shared_ptr<ui::toolkit::Application> app;
  std::shared_ptr<audio::CoreAudioSystem> engine;
  std::unique_ptr<ui::application_window::ApplicationWindow> window;
};

inline std::optional<BoardWindow> OpenBoardWindow(const std::string& appID, const std::string& title,
                                                  const fs::path& config) {
  BoardWindow b;
  b.app = ui::toolkit::NewApplication(appID);
  b.engine = audio::NewCoreAudioSystem(nullptr, audio::NewDefaultCache(), audio::NewDefaultFileSystem(),
                                       audio::NewDefaultAudioDecoder());
  b.window = ui::application_window::NewApplicationWindow({
      .App = b.app,
      .WindowTitle = title,
      .CoreAudioSystem = b.engine,
      .SoundInfoProvider = collection::NewSoundInfoProvider(config.string()),
      .CollectionService = collection::NewCollectionService(config.string()),
      .HasSystemTray = [] { return false; },
  });
  b.window->ShowSoundBoard();
  b.window->GetWindow()->resize(1200, 740);
  b.window->GetWindow()->move(0, 0);
  if (!QTest::qWaitForWindowExposed(b.window->GetWindow())) {
    std::fprintf(stderr, "the window was not exposed\n");
    return std::nullopt;
  }
  return b;
}

}  // namespace quenlark::bench
