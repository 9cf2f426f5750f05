#pragma once

// What the dropout benchmarks share: runs of exact zeros in a recorded output, child processes
// spawned without a shell's help, stress-ng loading the machine for the length of a scope, and
// the engine's sounds started one after the other.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/core_audio_system.h"
#include "support/disk_output.h"

extern char** environ;

namespace quenlark::bench {

using test_support::CountGaps;
using test_support::Gaps;

// The gaps in a recording of the sink (interleaved float32 stereo at rate), which is removed;
// nullopt with error set when it cannot be read.
inline std::optional<Gaps> GapsIn(const std::string& recording, int rate, std::string& error) {
  auto samples = test_support::ReadDiskOutput(recording);
  std::filesystem::remove(recording);
  if (!samples) {
    error = samples.error().message();
    return std::nullopt;
  }
  return CountGaps(*samples, rate);
}

// Starts argv (looked up in PATH) with its standard output on /dev/null; ownGroup puts it in a
// process group of its own, so that it and its children can be signalled together. -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& argv, bool ownGroup) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Reaps pid; false when it has not ended within bound.
inline bool WaitExit(pid_t pid, std::chrono::milliseconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// `stress-ng --cpu <workers>` (2 x cores unless told) from Start until the object goes, however
// the program leaves.
class Stress {
 public:
  explicit Stress(long workers = DefaultWorkers()) : workers_(workers) {}
  Stress(const Stress&) = delete;
  Stress& operator=(const Stress&) = delete;
  ~Stress() { Stop(); }

  static long DefaultWorkers() { return 2 * ::sysconf(_SC_NPROCESSORS_ONLN); }
  long Workers() const { return workers_; }
  // Returns once the workers have had a moment to spread over the cores; false when stress-ng
  // cannot be started.
  bool Start() {
    pid_ = Spawn({"stress-ng", "--quiet", "--cpu", std::to_string(workers_)}, true);
    if (pid_ < 0) return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
  }
  // False once stress-ng has ended (something else killed it, say), which it never does alone.
  bool Running() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);  // workers it left behind
      pid_ = -1;
    }
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!WaitExit(pid_, std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      WaitExit(pid_, std::chrono::seconds(2));
    }
    pid_ = -1;
  }

 private:
  long workers_;
  pid_t pid_ = -1;
};

// Registers and plays a sound of each file 100 ms after the last, as a user taps them; shape sets
// the i-th sound's size, loop and volume. Stops at the first refusal, its message in *error.
inline std::vector<audio::CoreSoundPtr> PlayInTurn(
    audio::CoreAudioSystem& engine, const std::vector<std::string>& files,
    const std::function<void(std::size_t, audio::CoreAudioSystemSoundProperties&)>& shape, std::string* error) {
  std::vector<audio::CoreSoundPtr> playing;
  for (std::size_t i = 0; i < files.size(); ++i) {
    audio::CoreAudioSystemSoundProperties p;
    p.SoundID = fmt::format("sound-{}", i);
    p.FilePath = files[i];
    p.FileSize = static_cast<int64_t>(std::filesystem::file_size(p.FilePath));
    shape(i, p);
    auto r = engine.RegisterNewSound(p, std::make_shared<audio::CoreSoundCallbacks>());
    if (!r) {
      *error = r.error().message();
      break;
    }
    (*r)->Play();
    playing.push_back(*r);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return playing;
}

}  // namespace quenlark::bench
