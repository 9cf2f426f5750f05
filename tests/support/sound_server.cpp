#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace quenlark::test_support {
namespace {

using namespace std::chrono_literals;

// Starts argv in the background with env, standard output to outPath (or to the pipe end outFd
// when it is not negative) and standard error to errPath; -1 with errno set when it cannot be
// started.
pid_t SpawnBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& outPath, const std::string& errPath, int outFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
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

// The monitor's samples as parec hands them out, read on a thread of its own.
struct SoundServer::Listener {
  using Clock = std::chrono::steady_clock;

  pid_t pid = -1;
  int fd = -1;
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  std::optional<Clock::time_point> heard;
  std::size_t bytes = 0;

  ~Listener() {
    Stop(pid, SIGINT, 2000ms);  // parec ends, the pipe reaches its end, the reader returns
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }

  void Read() {
    std::vector<char> buf(1 << 16);
    std::size_t carry = 0;  // bytes of a frame split across reads
    constexpr std::size_t kFrame = 2 * sizeof(float);
    for (;;) {
      const ssize_t got = ::read(fd, buf.data() + carry, buf.size() - carry);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const auto at = Clock::now();
      const std::size_t have = carry + static_cast<std::size_t>(got);
      const std::size_t frames = have / kFrame;
      std::lock_guard lock(mu);
      bytes += static_cast<std::size_t>(got);
      if (armed && !heard) {
        for (std::size_t i = 0; i < frames; ++i) {
          float lr[2];
          std::memcpy(lr, buf.data() + i * kFrame, kFrame);
          if (std::abs(lr[0]) > 0.01f || std::abs(lr[1]) > 0.01f) {
            heard = at;
            break;
          }
        }
      }
      cv.notify_all();
      carry = have - frames * kFrame;
      std::memmove(buf.data(), buf.data() + frames * kFrame, carry);
    }
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

SoundServer::SoundServer() = default;

Status SoundServer::StartListening() {
  if (listener_) return Fail("sound server: already listening");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(fmt::format("sound server: pipe: {}", std::strerror(errno)));
  auto l = std::make_unique<Listener>();
  l->fd = fds[0];
  const std::vector<std::string> argv = {
      "parec", "-s", address_, "-d", std::string(kSink) + ".monitor", "--raw", "--format=float32le",
      "--channels=2", fmt::format("--rate={}", rate_), "--latency-msec=5",
  };
  l->pid = SpawnBackground(argv, Environment(), "", dir_.File("listener.log"), fds[1]);
  const int spawnErr = errno;
  ::close(fds[1]);
  if (l->pid < 0) return Fail(fmt::format("sound server: cannot start parec: {}", std::strerror(spawnErr)));
  Listener* raw = l.get();
  l->reader = std::thread([raw] { raw->Read(); });
  bool flowing = false;
  {
    std::unique_lock lock(l->mu);
    flowing = l->cv.wait_for(lock, 10s, [&] { return l->bytes >= 4096; });
  }
  if (!flowing) {
    l.reset();
    auto log = ReadFile(dir_.File("listener.log"));
    return Fail(fmt::format("sound server: the monitor does not reach the listener: {}", log ? *log : ""));
  }
  listener_ = std::move(l);
  return {};
}

void SoundServer::ArmListener() {
  if (!listener_) return;
  std::lock_guard lock(listener_->mu);
  listener_->heard.reset();
  listener_->armed = true;
}

std::optional<std::chrono::steady_clock::time_point> SoundServer::WaitHeard(std::chrono::milliseconds bound) {
  if (!listener_) return std::nullopt;
  std::unique_lock lock(listener_->mu);
  listener_->cv.wait_for(lock, bound, [&] { return listener_->heard.has_value(); });
  listener_->armed = false;
  return listener_->heard;
}

SoundServer::~SoundServer() {
  listener_.reset();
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
