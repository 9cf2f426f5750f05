#pragma once

// A collection of 50 one-minute MP3s with its config.json, generated once under the temporary
// folder and kept between runs (a stamp file marks a complete set). The same set as the
// GetSoundInfos benchmark, so either program generates it for both.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/audio_fixtures.h"

namespace quenlark::bench {

namespace fs = std::filesystem;

inline constexpr int kShowSounds = 50;
inline constexpr double kShowSeconds = 60.0;

inline std::string ShowFixtureName(int i) { return fmt::format("sound{:02}.mp3", i); }

inline const fs::path& ShowFixtures() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") / "quenlark-bench-sound-infos-v1";
    const fs::path stamp = d / "complete";
    if (fs::exists(stamp)) return d;
    fs::create_directories(d);
    std::fprintf(stderr, "generating %d MP3s of %.0f s in %s (once)...\n", kShowSounds, kShowSeconds, d.c_str());
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      for (int i; (i = next.fetch_add(1)) < kShowSounds;) {
        test_support::Mp3Options o;
        o.signal = test_support::Signal::Tone;
        o.frequency = 220.0 + 15.0 * i;
        o.amplitude = 0.2 + 0.012 * i;
        o.seconds = kShowSeconds;
        if (auto st = test_support::GenerateMp3((d / ShowFixtureName(i)).string(), o); !st) {
          std::fprintf(stderr, "%s\n", st.error().message().c_str());
          failed = true;
        }
      }
    };
    {
      std::vector<std::thread> pool;
      for (int w = 0; w < 3; ++w) pool.emplace_back(work);
      for (auto& t : pool) t.join();
    }
    if (failed) std::exit(1);
    std::string sounds;
    for (int i = 0; i < kShowSounds; ++i) {
      if (i) sounds += ",";
      sounds += fmt::format(
          R"({{"id":"s{0}","label":"Sound {0}","file":"{1}","loop":false,"multi_shoot":false,"volume":1,)"
          R"("position":{2},"background_color":"","text_color":"","progress_bar_color":"","soundwave_color":""}})",
          i, ShowFixtureName(i), (i * 7) % 13);
    }
    std::ofstream(d / "config.json") << fmt::format(
        R"({{"audio":{{"sampleRate":44100}},"collections":[{{"id":"bench","name":"Bench","sounds":[{}],)"
        R"("soundwave_color":"#1E88E5FF"}}]}})",
        sounds);
    std::ofstream(stamp) << "ok\n";
    return d;
  }();
  return dir;
}

inline std::vector<std::string> ShowFiles() {
  std::vector<std::string> files;
  for (int i = 0; i < kShowSounds; ++i) files.push_back((ShowFixtures() / ShowFixtureName(i)).string());
  return files;
}

// User plus system CPU seconds of this process (who = RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace quenlark::bench
