#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace quenlark::test_support {
namespace {

using namespace std::chrono_literals;

// Starts argv in the background with env, standard output to outPath and standard error to
// errPath; -1 with errno set when it cannot be started.
pid_t SpawnBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

bool Exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Signals pid, waits up to grace for it to end, then kills it.
void Stop(pid_t& pid, int sig, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  const auto giveUp = std::chrono::steady_clock::now() + grace;
  while (!Exited(pid)) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

// Polls cond every 20 ms for up to bound.
template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds bound) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<std::string> SoundServer::Environment() const {
  // The server keeps its socket, cookie and state under these, all inside our folder.
  const std::vector<std::string> own = {
      "HOME=" + dir_.path(),
      "XDG_RUNTIME_DIR=" + dir_.File("run"),
      "PULSE_RUNTIME_PATH=" + dir_.File("run"),
      "PULSE_STATE_PATH=" + dir_.File("state"),
      "XDG_CONFIG_HOME=" + dir_.File("config"),
      "PULSE_SERVER=" + address_,
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : own) replaced = replaced || o.starts_with(name);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

Result<std::string> SoundServer::Pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl", "-s", address_};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = dir_.File("pactl.out");
  auto run = RunCommand(argv, out);
  if (!run) return Fail(run.error().message());
  if (run->exitStatus != 0) return Fail(fmt::format("pactl exited with {}: {}", run->exitStatus, run->stderrText));
  return ReadFile(out);
}

Result<std::unique_ptr<SoundServer>> SoundServer::Start(int sampleRate) {
  std::unique_ptr<SoundServer> s(new SoundServer());
  for (const char* sub : {"run", "state", "config"}) {
    if (::mkdir(s->dir_.File(sub).c_str(), 0700) != 0) {
      return Fail(fmt::format("sound server: mkdir {}: {}", s->dir_.File(sub), std::strerror(errno)));
    }
  }
  const std::string socket = s->dir_.File("run/native");
  s->address_ = "unix:" + socket;
  s->rate_ = sampleRate;
  // -n: none of the system's default modules (no real devices, no autoloading); the server
  // warns when run as root outside system mode but serves our socket all the same.
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--use-pid-file=false",
      "--log-target=stderr", "--log-level=notice",
      fmt::format("--load=module-null-sink sink_name={} format=float32le rate={} channels=2", kSink, sampleRate),
      fmt::format("--load=module-native-protocol-unix socket={} auth-anonymous=1", socket),
  };
  s->server_ = SpawnBackground(argv, s->Environment(), "/dev/null", s->dir_.File("server.log"));
  if (s->server_ < 0) return Fail(fmt::format("sound server: cannot start pulseaudio: {}", std::strerror(errno)));

  bool gone = false;
  const bool up = WaitFor(
      [&] {
        if (Exited(s->server_)) {
          gone = true;
          return true;
        }
        return static_cast<bool>(s->Pactl({"info"}));
      },
      15s);
  if (gone || !up) {
    if (gone) s->server_ = -1;
    return Fail(fmt::format("sound server: pulseaudio {}; its log ends:\n{}",
                            gone ? "exited at start-up" : "does not answer on " + socket, s->LogTail()));
  }
  return s;
}

SoundServer::~SoundServer() {
  Stop(recorder_, SIGINT, 2000ms);
  Stop(server_, SIGTERM, 5000ms);
}

Status SoundServer::StartRecording(const std::string& path) {
  if (recorder_ > 0) return Fail("sound server: already recording");
  const std::vector<std::string> argv = {
      "parec", "-s", address_, "-d", std::string(kSink) + ".monitor", "--raw", "--format=float32le",
      "--channels=2", fmt::format("--rate={}", rate_), "--latency-msec=20",
  };
  recorder_ = SpawnBackground(argv, Environment(), path, dir_.File("recorder.log"));
  if (recorder_ < 0) return Fail(fmt::format("sound server: cannot start parec: {}", std::strerror(errno)));
  const bool flowing = WaitFor([&] { return Exited(recorder_) || FileSize(path) >= 4096; }, 10s);
  if (!flowing || Exited(recorder_)) {
    auto log = ReadFile(dir_.File("recorder.log"));
    return Fail(fmt::format("sound server: the monitor recording does not start: {}", log ? *log : ""));
  }
  return {};
}

Status SoundServer::StopRecording() {
  if (recorder_ <= 0) return Fail("sound server: not recording");
  Stop(recorder_, SIGINT, 2000ms);
  return {};
}

bool SoundServer::HasPlayback() const {
  auto inputs = Pactl({"list", "short", "sink-inputs"});
  return inputs && !inputs->empty();
}

int64_t SoundServer::PlaybackBufferedMicros() const {
  auto inputs = Pactl({"list", "sink-inputs"});
  if (!inputs) return -1;
  int64_t most = -1;
  constexpr std::string_view kKey = "Buffer Latency: ";
  for (std::size_t at = inputs->find(kKey); at != std::string::npos; at = inputs->find(kKey, at + 1)) {
    most = std::max<int64_t>(most, std::strtoll(inputs->c_str() + at + kKey.size(), nullptr, 10));
  }
  return most;
}

std::string SoundServer::LogTail() const {
  auto log = ReadFile(dir_.File("server.log"));
  if (!log) return "(no log)";
  std::string text = std::move(*log);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

}  // namespace quenlark::test_support
