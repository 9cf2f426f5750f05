/*
 * Runs a private PulseAudio or PipeWire stack in a folder of its own, with a null sink as output,
 * and measures what programs play to it. Start-up writes the configuration, spawns the processes
 * in order of dependence and polls pactl until the server answers. From then on pactl tells about
 * streams, while parec reads the sink's monitor into a file or through a pipe to a listener
 * thread. Process ids are the shared state: a positive one stands for a child still to be reaped,
 * and stopping it sets -1. Restarts and destruction wait for a pending thaw first.
 */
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
#include <cstdio>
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
// when it is not negative) and standard error appended to errPath; -1 with errno set when it
// cannot be started.
pid_t SpawnBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& outPath, const std::string& errPath, int outFd = -1, int inFd = -1) {
  // The file actions are carried out in the child before the program starts, so this process keeps
  // its own standard streams.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0) {
    // The callers' pipe ends are close-on-exec; the copy made here is not, so the program keeps
    // just its standard descriptor.
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Appending keeps the messages of earlier runs when a process is started again with the same
  // log.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawnp returns its error number instead of setting errno, which the callers put into
    // their messages.
    errno = rc;
    return -1;
  }
  return pid;
}

bool Exited(pid_t pid) {
  int status = 0;
  // True once per child, because this call also reaps it. A second call would get -1 and read as
  // still running, so the id must be cleared after a true result.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Whether the process ended; once it is reaped its id is forgotten, so that no later signal
// reaches a process that took the id over.
bool Gone(pid_t& pid) {
  // A process that was not started, or was reaped before, counts as gone.
  if (pid <= 0) return true;
  if (!Exited(pid)) return false;
  pid = -1;
  return true;
}

// Signals pid, waits up to grace for it to end, then kills it.
void Stop(pid_t& pid, int sig, std::chrono::milliseconds grace) {
  // Does nothing without a process, so teardown can call it for each id whether or not that
  // process was started.
  if (pid <= 0) return;
  ::kill(pid, sig);
  const auto giveUp = std::chrono::steady_clock::now() + grace;
  while (!Exited(pid)) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait may block without a bound of its own.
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
  // cond is tested before the first sleep and once more after the last. The bound is looked at
  // between tests, so a slow cond, such as one that runs pactl, can overrun it.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::uintmax_t FileSize(const std::string& path) {
  // A file that does not exist yet counts as empty, which lets a caller poll for one that a child
  // is about to create.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<std::string> SoundServer::Environment() const {
  // The server keeps its sockets, cookie, configuration and state under these, all inside our
  // folder; what could lead a process to the user's session goes.
  std::vector<std::string> own = {
      "HOME=" + dir_.path(),
      "XDG_RUNTIME_DIR=" + dir_.File("run"),
      "XDG_CONFIG_HOME=" + dir_.File("config"),
      "PULSE_SERVER=" + address_,
  };
  // The names end in '=' to compare equal with the name cut from an entry below, which keeps its
  // '=' too.
  std::vector<std::string> dropped = {"PIPEWIRE_REMOTE=", "PIPEWIRE_CONFIG_DIR=", "PIPEWIRE_CONFIG_NAME=",
                                      "PIPEWIRE_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                                      "PULSE_RUNTIME_PATH=", "PULSE_STATE_PATH=", "XDG_STATE_HOME="};
  // Each kind gets its own names for the same two folders, run and state. The bus address is the
  // path that the bus configuration listens on.
  if (kind_ == Kind::PulseAudio) {
    own.push_back("PULSE_RUNTIME_PATH=" + dir_.File("run"));
    own.push_back("PULSE_STATE_PATH=" + dir_.File("state"));
  } else {
    own.push_back("PIPEWIRE_RUNTIME_DIR=" + dir_.File("run"));
    own.push_back("XDG_STATE_HOME=" + dir_.File("state"));
    own.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.File("run/bus"));
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Keeping the '=' stops HOME from matching a longer name that begins with it. An entry without
    // '=' gives npos + 1, which is 0, so its name is empty, matches the start of any string and
    // the entry is dropped.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : own) replaced = replaced || o.starts_with(name);
    for (const auto& d : dropped) replaced = replaced || d == name;
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

std::vector<std::pair<std::string, std::optional<std::string>>> SoundServer::ClientEnvironment() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"PULSE_SERVER", address_}};
  if (kind_ == Kind::PipeWire) {
    env.emplace_back("PIPEWIRE_RUNTIME_DIR", dir_.File("run"));
    // No value means unset: a remote name inherited from the user's session would lead the client
    // away from our folder.
    env.emplace_back("PIPEWIRE_REMOTE", std::nullopt);
  }
  return env;
}

// The changes last as long as the returned vector, so the caller must hold it while the client
// runs; destroying it puts the old values back.
std::vector<std::unique_ptr<ScopedEnv>> SoundServer::UseAsClient() const {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (auto& [name, value] : ClientEnvironment()) env.push_back(std::make_unique<ScopedEnv>(name, value));
  return env;
}

const char* SoundServer::KindName() const { return kind_ == Kind::PulseAudio ? "pulseaudio" : "pipewire"; }

Result<std::string> SoundServer::Pactl(const std::vector<std::string>& args) const {
  // The explicit -s makes pactl ask our server whatever PULSE_SERVER says in this process. The
  // answer passes through the one file pactl.out, so calls must not overlap.
  std::vector<std::string> argv = {"pactl", "-s", address_};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = dir_.File("pactl.out");
  auto run = RunCommand(argv, out);
  if (!run) return Fail(run.error().message());
  // A nonzero exit is a failure even if something was printed.
  if (run->exitStatus != 0) return Fail(fmt::format("pactl exited with {}: {}", run->exitStatus, run->stderrText));
  return ReadFile(out);
}

namespace {

// A session bus of the stack's own: WirePlumber and PipeWire's modules look for one.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The graph's clock at the sink's rate, and the sink itself, highest in priority so that
// WirePlumber makes it the default.
// The plain client's own sink, beside the test sink.
constexpr const char* kPlainSink = "quenlark_plain";

// Doubled braces come out of fmt::format as single ones. {0} is the rate, used for the clock and
// the sink so that the two agree, and {1} is the sink's name.
constexpr const char* kPipeWireFragment = R"(context.properties = {{
  default.clock.rate = {0}
}}
context.objects = [
  {{ factory = adapter
    args = {{
      factory.name     = support.null-audio-sink
      node.name        = {1}
      node.description = "Quenlark test sink"
      media.class      = Audio/Sink
      audio.format     = F32
      audio.rate       = {0}
      audio.channels   = 2
      audio.position   = [ FL FR ]
      object.linger    = true
      priority.session = 2000
      priority.driver  = 2000
    }}
  }}
]
)";

}  // namespace

Status SoundServer::WriteConfig() {
  for (const char* sub : {"run", "state", "config"}) {
    // An existing folder is an error here, so this runs once per server; a restart goes on with
    // the files already written.
    if (::mkdir(dir_.File(sub).c_str(), 0700) != 0) {
      return Fail(fmt::format("sound server: mkdir {}: {}", dir_.File(sub), std::strerror(errno)));
    }
  }
  // PulseAudio gets its whole setup on the command line and needs no files.
  if (kind_ == Kind::PulseAudio) return {};
  dir_.Write("bus.conf", fmt::format(kBusConfig, dir_.File("run/bus")));
  dir_.Write("config/pipewire/pipewire.conf.d/50-quenlark-test-sink.conf", fmt::format(kPipeWireFragment, rate_, kSink));
  // No devices of the machine: only the null sink.
  dir_.Write("config/wireplumber/main.lua.d/51-quenlark-test.lua",
             "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
  dir_.Write("config/wireplumber/bluetooth.lua.d/51-quenlark-test.lua", "bluez_monitor.enabled = false\n");
  return {};
}

Status SoundServer::WaitAnswers(const char* what) {
  // pipewire-pulse answers before WirePlumber has chosen the default sink: until then a new
  // stream goes nowhere.
  const std::string wanted = fmt::format("Default Sink: {}\n", kSink);
  // Pointers to the members, so that Gone clears the member itself when it finds a process ended.
  const std::pair<pid_t*, const char*> processes[] = {
      {&server_, KindName()}, {&sessionManager_, "wireplumber"}, {&pulse_, "pipewire-pulse"}, {&bus_, "dbus-daemon"}};
  const char* gone = nullptr;
  const bool up = WaitFor(
      [&] {
        for (auto [pid, name] : processes) {
          // Ids that are not positive belong to processes this kind does not use or has not
          // started. A dead one ends the wait at once instead of using up the 15 seconds.
          if (*pid > 0 && Gone(*pid)) {
            gone = name;
            return true;
          }
        }
        auto info = Pactl({"info"});
        // PulseAudio is ready as soon as it answers. For PipeWire the line must match up to its
        // line feed, so a default sink whose name merely begins like ours does not pass.
        return info && (kind_ == Kind::PulseAudio || info->find(wanted) != std::string::npos);
      },
      15s);
  // gone is tested first because the wait also returns true when a process has died.
  if (gone) return Fail(fmt::format("sound server: {} exited {}; the logs end:\n{}", gone, what, LogTail()));
  if (!up) {
    return Fail(fmt::format("sound server: {} does not answer on {} {} with {} as default sink; the logs end:\n{}",
                            KindName(), address_, what, kSink, LogTail()));
  }
  return {};
}

// Used at start-up and after a restart. It returns once the process is spawned; waiting for an
// answer is left to WaitAnswers.
Status SoundServer::StartPulse() {
  pulse_ = SpawnBackground({"pipewire-pulse"}, Environment(), "/dev/null", dir_.File("pipewire-pulse.log"));
  if (pulse_ < 0) return Fail(fmt::format("sound server: cannot start pipewire-pulse: {}", std::strerror(errno)));
  return {};
}

Status SoundServer::StartProcesses() {
  if (kind_ == Kind::PulseAudio) {
    // The same path as in address_, there with "unix:" before it; the two must stay in step or no
    // client finds the server.
    const std::string socket = dir_.File("run/native");
    // -n: none of the system's default modules (no real devices, no autoloading); the server
    // warns when run as root outside system mode but serves our socket all the same.
    const std::vector<std::string> argv = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--use-pid-file=false",
        "--log-target=stderr", "--log-level=notice",
        fmt::format("--load=module-null-sink sink_name={} format=float32le rate={} channels=2", kSink, rate_),
        fmt::format("--load=module-native-protocol-unix socket={} auth-anonymous=1", socket),
    };
    server_ = SpawnBackground(argv, Environment(), "/dev/null", dir_.File("server.log"));
    if (server_ < 0) return Fail(fmt::format("sound server: cannot start pulseaudio: {}", std::strerror(errno)));
    return WaitAnswers("at start-up");
  }
  const auto env = Environment();
  // StopProcesses leaves the bus running, so a full restart finds it here and keeps it.
  if (bus_ <= 0) {
    bus_ = SpawnBackground({"dbus-daemon", "--config-file=" + dir_.File("bus.conf"), "--nofork", "--nopidfile"}, env,
                           "/dev/null", dir_.File("dbus.log"));
    if (bus_ < 0) return Fail(fmt::format("sound server: cannot start dbus-daemon: {}", std::strerror(errno)));
    // The wait ends when the socket appears or the daemon dies; the second look at the socket
    // below tells the two apart.
    const bool bus = WaitFor([&] { return Gone(bus_) || std::filesystem::exists(dir_.File("run/bus")); }, 10s);
    if (!bus || !std::filesystem::exists(dir_.File("run/bus"))) {
      return Fail(fmt::format("sound server: the session bus does not start; the logs end:\n{}", LogTail()));
    }
  }
  server_ = SpawnBackground({"pipewire"}, env, "/dev/null", dir_.File("pipewire.log"));
  if (server_ < 0) return Fail(fmt::format("sound server: cannot start pipewire: {}", std::strerror(errno)));
  // Its clients find the socket only once it is there.
  const bool socket = WaitFor([&] { return Gone(server_) || std::filesystem::exists(dir_.File("run/pipewire-0")); }, 10s);
  if (!socket || !std::filesystem::exists(dir_.File("run/pipewire-0"))) {
    return Fail(fmt::format("sound server: pipewire does not serve its socket; the logs end:\n{}", LogTail()));
  }
  sessionManager_ = SpawnBackground({"wireplumber"}, env, "/dev/null", dir_.File("wireplumber.log"));
  if (sessionManager_ < 0) return Fail(fmt::format("sound server: cannot start wireplumber: {}", std::strerror(errno)));
  // pipewire-pulse is itself a client of pipewire, so it starts after the socket is there.
  if (auto st = StartPulse(); !st) return st;
  return WaitAnswers("at start-up");
}

void SoundServer::StopProcesses() {
  // Clients first, so that none of them logs the server's end as an error of its own.
  Stop(pulse_, SIGTERM, 3000ms);
  Stop(sessionManager_, SIGTERM, 3000ms);
  Stop(server_, SIGTERM, 5000ms);
}

Result<std::unique_ptr<SoundServer>> SoundServer::Start(int sampleRate, Kind kind) {
  // From here on a failed step just returns: destroying s stops whatever had been started by then.
  std::unique_ptr<SoundServer> s(new SoundServer());
  s->kind_ = kind;
  s->rate_ = sampleRate;
  // pipewire-pulse serves its socket where a desktop's does: pulse/native in the runtime folder.
  s->address_ = "unix:" + s->dir_.File(kind == Kind::PulseAudio ? "run/native" : "run/pulse/native");
  if (auto st = s->WriteConfig(); !st) return Fail(st.error().message());
  if (auto st = s->StartProcesses(); !st) return Fail(st.error().message());
  // Made now, not as a test plays: a sink loaded keeps the server busy for a moment.
  if (auto st = s->LoadPlainSink(); !st) return Fail(st.error().message());
  return s;
}

// The monitor's samples as parec hands them out, read on a thread of its own.
struct SoundServer::Listener {
  using Clock = std::chrono::steady_clock;

  pid_t pid = -1;
  // The read end of parec's pipe, owned by the listener and closed in its destructor.
  int fd = -1;
  std::thread reader;
  // Guards armed, heard and bytes, which the reader and the test's thread share. pid and fd are
  // set before the reader starts and need no lock there.
  std::mutex mu;
  std::condition_variable cv;
  // Sound is looked for only while this is set, so what played before does not count.
  bool armed = false;
  // When the read returned that brought the first loud frame since arming; empty until then.
  std::optional<Clock::time_point> heard;
  // Total received, loud or silent; Listen uses it to see that the monitor delivers.
  std::size_t bytes = 0;

  ~Listener() {
    Stop(pid, SIGINT, 2000ms);  // parec ends, the pipe reaches its end, the reader returns
    // The descriptor is closed after the join: closed earlier, its number could be reused while
    // the reader still reads from it.
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }

  void Read() {
    std::vector<char> buf(1 << 16);
    std::size_t carry = 0;  // bytes of a frame split across reads
    constexpr std::size_t kFrame = 2 * sizeof(float);
    for (;;) {
      // New bytes land behind the carried ones. A first read of 4100 bytes holds 512 frames of 8
      // bytes and leaves carry at 4; the next read then starts at offset 4 and completes that
      // frame.
      const ssize_t got = ::read(fd, buf.data() + carry, buf.size() - carry);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Taken before the lock, so that waiting for the mutex does not make the sound look later.
      const auto at = Clock::now();
      const std::size_t have = carry + static_cast<std::size_t>(got);
      const std::size_t frames = have / kFrame;
      std::lock_guard lock(mu);
      bytes += static_cast<std::size_t>(got);
      // Once heard is set later blocks are not searched, which keeps the time of the first sound.
      if (armed && !heard) {
        for (std::size_t i = 0; i < frames; ++i) {
          float lr[2];
          std::memcpy(lr, buf.data() + i * kFrame, kFrame);
          // One channel above 0.01, which is 40 dB below full scale, is enough; quieter samples
          // count as silence.
          if (std::abs(lr[0]) > 0.01f || std::abs(lr[1]) > 0.01f) {
            // The time is that of the whole block, not of the frame within it, so blocks must be
            // short for a close measurement.
            heard = at;
            break;
          }
        }
      }
      cv.notify_all();
      carry = have - frames * kFrame;
      // The regions can overlap, hence memmove rather than memcpy.
      std::memmove(buf.data(), buf.data() + frames * kFrame, carry);
    }
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

// Defined here, where Listener is complete, because the member that owns one must be able to
// destroy it.
SoundServer::SoundServer() = default;

Status SoundServer::StartListening() {
  if (listener_) return Fail("sound server: already listening");
  // A server just started or restarted, on a busy machine, may not yet link a first recorder to
  // the monitor: one more try, with a new parec, before it counts as broken.
  auto l = Listen();
  if (!l) {
    std::fprintf(stderr, "%s; trying once more\n", l.error().message().c_str());
    // The failed listener is already destroyed, its parec stopped and its thread joined, before
    // the second one starts.
    l = Listen();
  }
  if (!l) return Fail(l.error().message());
  // Set only after samples have arrived, so the other methods can take a non-null listener_ as one
  // that works.
  listener_ = std::move(*l);
  return {};
}

Result<std::unique_ptr<SoundServer::Listener>> SoundServer::Listen() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(fmt::format("sound server: pipe: {}", std::strerror(errno)));
  auto l = std::make_unique<Listener>();
  // Owned by the listener from here, so each return below closes it.
  l->fd = fds[0];
  // Blocks of 5 ms time a sound to within 5 ms. PipeWire runs its whole graph at the shortest
  // period a stream asks for, so while listening it runs at 5 ms or less whatever the program
  // asks: its period shows in the recorder's figures (20 ms blocks), not in the listener's.
  const std::vector<std::string> argv = {
      "parec", "-s", address_, "-d", std::string(kSink) + ".monitor", "--raw", "--format=float32le",
      "--channels=2", fmt::format("--rate={}", rate_), "--latency-msec=5",
  };
  l->pid = SpawnBackground(argv, Environment(), "", dir_.File("listener.log"), fds[1]);
  // Saved because close may change errno. The write end must go in this process, or the reader
  // would not see the end of the stream when parec ends.
  const int spawnErr = errno;
  ::close(fds[1]);
  if (l->pid < 0) return Fail(fmt::format("sound server: cannot start parec: {}", std::strerror(spawnErr)));
  // The thread keeps a plain pointer. Moving the unique_ptr does not move the Listener, and its
  // destructor joins the thread before the object goes.
  Listener* raw = l.get();
  l->reader = std::thread([raw] { raw->Read(); });
  bool flowing = false;
  {
    std::unique_lock lock(l->mu);
    // 4096 bytes are 512 stereo frames, about 11 ms at 48000 Hz. Silence counts too, as the
    // monitor delivers samples when nothing plays.
    flowing = l->cv.wait_for(lock, 10s, [&] { return l->bytes >= 4096; });
  }
  if (!flowing) {
    // Stops parec before its log is read, so that its last words are in the message.
    l.reset();
    auto log = ReadFile(dir_.File("listener.log"));
    return Fail(fmt::format("sound server: the monitor does not reach the listener: {}", log ? *log : ""));
  }
  return l;
}

void SoundServer::ArmListener() {
  if (!listener_) return;
  std::lock_guard lock(listener_->mu);
  // Forgets the previous sound, so one listener can time several in turn; arm it before starting
  // what is to be heard.
  listener_->heard.reset();
  listener_->armed = true;
}

std::optional<std::chrono::steady_clock::time_point> SoundServer::WaitHeard(std::chrono::milliseconds bound) {
  if (!listener_) return std::nullopt;
  std::unique_lock lock(listener_->mu);
  // A sound that came between arming and this call is already in heard, and the wait returns at
  // once.
  listener_->cv.wait_for(lock, bound, [&] { return listener_->heard.has_value(); });
  // Disarmed after a timeout as well, so a late sound is not recorded; the result is then empty.
  listener_->armed = false;
  return listener_->heard;
}

Status SoundServer::RestartPulse() {
  if (kind_ != Kind::PipeWire) return Fail("sound server: only PipeWire has a pulse server of its own to restart");
  // A thaw still pending would later signal ids that may no longer be ours, and a process that is
  // stopped would not end on a polite signal.
  if (thaw_.joinable()) thaw_.join();
  // Both read the monitor through pipewire-pulse.
  listener_.reset();
  Stop(plainClient_, SIGKILL, 1000ms);
  Stop(plainRecorder_, SIGINT, 2000ms);
  Stop(recorder_, SIGINT, 2000ms);
  Stop(pulse_, SIGKILL, 3000ms);
  // Cleared so that the next plain client loads its sink again.
  plainSink_ = false;  // pipewire-pulse's sinks go with it
  if (auto st = StartPulse(); !st) return st;
  return WaitAnswers("after its restart");
}

// Starts the whole stack again on the same folder, configuration, address and bus. Listener,
// recordings and plain client end here and are not brought back, so a test that needs them must
// start them anew.
Status SoundServer::RestartAll() {
  if (thaw_.joinable()) thaw_.join();
  listener_.reset();
  Stop(plainClient_, SIGKILL, 1000ms);
  Stop(plainRecorder_, SIGINT, 2000ms);
  Stop(recorder_, SIGINT, 2000ms);
  StopProcesses();
  plainSink_ = false;
  return StartProcesses();
}

Status SoundServer::Freeze(std::chrono::milliseconds length) {
  // Returns while the server is still stopped. A second freeze waits here for the first to end, so
  // the two do not overlap.
  if (thaw_.joinable()) thaw_.join();
  // pipewire-pulse serves PulseAudio's clients, pipewire the graph that SDL's pipewire driver joins.
  std::vector<pid_t> frozen;
  for (pid_t pid : {server_, pulse_}) {
    // Only processes that took the signal are remembered for the thaw.
    if (pid > 0 && ::kill(pid, SIGSTOP) == 0) frozen.push_back(pid);
  }
  if (frozen.empty()) return Fail("sound server: no process of the server to stop");
  // The ids are copied, so the thread touches no member. Its processes must not be reaped before
  // it is joined, which is why restarts and the destructor join first.
  thaw_ = std::thread([frozen, length] {
    std::this_thread::sleep_for(length);
    for (pid_t pid : frozen) ::kill(pid, SIGCONT);
  });
  return {};
}

std::string GapsBeyondAPlainClient(const Gaps& heard, const Gaps& plain) {
  // An empty result means no worse than the plain client, within a margin. If that client had a
  // longest gap of 20 ms and 40 ms in all, the limits are max(60, 40) = 60 ms and max(100, 130) =
  // 130 ms. Without gaps of its own they are 60 and 100 ms.
  const bool noLongGap = heard.longestMs <= std::max(60.0, 2 * plain.longestMs);
  const bool littleInAll = heard.gapMs <= std::max(100.0, 2 * plain.gapMs + 50);
  if (noLongGap && littleInAll) return "";
  return fmt::format("{} gaps of 10 ms or more, the longest {:.0f} ms:{}; a plain client beside it: {}, {:.0f} ms:{}",
                     heard.gaps, heard.longestMs, heard.where, plain.gaps, plain.longestMs, plain.where);
}

Status SoundServer::LoadPlainSink() {
  if (plainSink_) return {};
  auto loaded = Pactl({"load-module", "module-null-sink", fmt::format("sink_name={}", kPlainSink), "format=float32le",
                       fmt::format("rate={}", rate_), "channels=2"});
  if (!loaded) return Fail(fmt::format("sound server: no sink for the plain client: {}", loaded.error().message()));
  // Set before the wait below, so that a failure there does not make a later call load a second
  // sink of the same name.
  plainSink_ = true;
  // A new sink must not become the one the program plays to.
  return WaitAnswers("after the plain client's sink came");
}

Status SoundServer::StartPlainClient(double seconds, int requestFrames, int rate) {
  if (plainClient_ > 0 || plainRecorder_ > 0) return Fail("sound server: a plain client already plays");
  if (auto st = LoadPlainSink(); !st) return st;
  const std::string recording = dir_.File("plain-client.raw");
  // The recorder runs before the client starts, so the beginning of the tone is in the recording.
  if (auto st = Record(fmt::format("{}.monitor", kPlainSink), recording, plainRecorder_); !st) return st;
  // sox makes the tone as raw float samples and pacat plays them. pacat takes its latency in
  // bytes: 960 frames of 2 channels with 4 bytes each give 7680.
  const std::string pipeline = fmt::format(
      "sox -q -n -t raw -r {0} -c 2 -b 32 -e floating-point - synth {1:.2f} sine 660 vol 0.3 | "
      "pacat --raw --rate={0} --channels=2 --format=float32le --latency={2} -d {3}",
      rate, seconds, requestFrames * 2 * static_cast<int>(sizeof(float)), kPlainSink);
  plainClient_ = SpawnBackground({"sh", "-c", pipeline}, Environment(), "/dev/null", dir_.File("plain-client.log"));
  if (plainClient_ < 0) {
    // Without this the recorder's id would stay positive and the next call would be refused.
    Stop(plainRecorder_, SIGINT, 2000ms);
    return Fail(fmt::format("sound server: cannot start the plain client: {}", std::strerror(errno)));
  }
  // When the tone should be over, counted from the spawn; PlainClientGaps derives its waiting time
  // from it.
  plainEnds_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return {};
}

Result<Gaps> SoundServer::PlainClientGaps() {
  if (plainRecorder_ <= 0) return Fail("sound server: no plain client plays");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(plainEnds_ - std::chrono::steady_clock::now());
  // left is negative when the tone is already over and then counts as 0. The client has 10 seconds
  // more for its start and for playing out.
  const bool ended = WaitFor([&] { return Gone(plainClient_); }, std::max(left, 0ms) + 10'000ms);
  Stop(plainClient_, SIGKILL, 1000ms);
  // Gives the last samples time to pass through the monitor into the recording.
  std::this_thread::sleep_for(200ms);
  Stop(plainRecorder_, SIGINT, 2000ms);
  // Reported after both processes are stopped, so a failure leaves neither running and a new
  // client can start.
  if (!ended) return Fail("sound server: the plain client did not play to its end");
  const std::string recording = dir_.File("plain-client.raw");
  auto samples = ReadDiskOutput(recording);
  // Removed whether or not it could be read.
  std::filesystem::remove(recording);
  if (!samples) return Fail(samples.error().message());
  // The recorder ran at rate_, so the samples are counted at that rate whatever rate the client
  // played at.
  return CountGaps(*samples, rate_, 10.0);
}

std::optional<double> SoundServer::TimePlayer(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
  if (!listener_) return std::nullopt;
  // Armed before the start, so even a very quick player is not missed. The sink should be silent,
  // as any other sound on it would count.
  ArmListener();
  // The result covers the program's start, its connection and its buffering, up to the first loud
  // block at the monitor.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = SpawnBackground(argv, Environment(), "/dev/null", dir_.File("player.log"));
  if (pid < 0) return std::nullopt;
  const auto heard = WaitHeard(bound);
  Stop(pid, SIGINT, 2000ms);
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - t0).count();
}

// Times a player that is already connected: it starts with an empty pipe as input, and the clock
// runs from just before the first bytes are written. SIGPIPE stays ignored in this process
// afterwards, so writing to a player that has died gives an error instead of ending the test.
std::optional<double> SoundServer::TimeConnectedPlayer(const std::vector<std::string>& argv, std::string_view bytes,
                                                       std::chrono::milliseconds bound) {
  if (!listener_) return std::nullopt;
  ::signal(SIGPIPE, SIG_IGN);
  auto streams = [this] { return PlaybackStreamCount(); };
  // The new stream is recognised by a higher count than this one. A failed query is -1, which even
  // a count of 0 would exceed, so it ends the measurement.
  const long before = streams();
  if (before < 0) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = SpawnBackground(argv, Environment(), "/dev/null", dir_.File("player.log"), -1, fds[0]);
  ::close(fds[0]);
  std::optional<std::chrono::steady_clock::time_point> heard;
  std::chrono::steady_clock::time_point t0;
  // Connected and its stream settled: only the write is left to time.
  if (pid > 0 && WaitFor([&] { return Gone(pid) || streams() > before; }, 5s) && !Gone(pid)) {
    std::this_thread::sleep_for(300ms);
    ArmListener();
    t0 = std::chrono::steady_clock::now();
    const std::size_t first = std::min<std::size_t>(bytes.size(), 32 * 1024);  // within the pipe's room
    // A short or failed write leaves heard empty, and the result is then nullopt.
    if (::write(fds[1], bytes.data(), first) == static_cast<ssize_t>(first)) heard = WaitHeard(bound);
  }
  ::close(fds[1]);
  Stop(pid, SIGINT, 2000ms);
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - t0).count();
}

SoundServer::~SoundServer() {
  // A stopped process does not act on SIGTERM, so without this join the stops below could use up
  // their grace.
  if (thaw_.joinable()) thaw_.join();
  listener_.reset();
  Stop(plainClient_, SIGKILL, 1000ms);
  Stop(plainRecorder_, SIGINT, 2000ms);
  Stop(recorder_, SIGINT, 2000ms);
  StopProcesses();
  // The bus goes last, as the processes stopped above may still use it while they end.
  Stop(bus_, SIGTERM, 2000ms);
}

Status SoundServer::StartRecording(const std::string& path) {
  if (recorder_ > 0) return Fail("sound server: already recording");
  return Record(std::string(kSink) + ".monitor", path, recorder_);
}

Status SoundServer::Record(const std::string& source, const std::string& path, pid_t& recorder) {
  const std::vector<std::string> argv = {
      "parec", "-s", address_, "-d", source, "--raw", "--format=float32le",
      "--channels=2", fmt::format("--rate={}", rate_), "--latency-msec=20",
  };
  const std::string log = path + ".log";
  // The recorder is the tests' own equipment, started before the program under test: a parec
  // that the server turns away at once (rarely, just after start-up) is started again, and what
  // it said is kept in the test's output.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  for (int attempt = 1;; ++attempt) {
    // recorder refers to the caller's member, so later stops find the process. The recording is
    // truncated at each start, while the log beside it grows over the tries.
    recorder = SpawnBackground(argv, Environment(), path, log);
    if (recorder < 0) return Fail(fmt::format("sound server: cannot start parec: {}", std::strerror(errno)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    // Data in the file shows that the recorder is linked; even a try begun near the deadline gets
    // 100 ms.
    const bool flowing = WaitFor([&] { return Gone(recorder) || FileSize(path) >= 4096; }, std::max(left, 100ms));
    // The wait also ends when parec dies, perhaps after writing enough, so both conditions are
    // needed for success.
    if (flowing && !Gone(recorder)) return {};
    auto said = ReadFile(log);
    const std::string text = said ? *said : "";
    // Only a parec that ended by itself is started again, at most twice. One still running without
    // data has used up the time and is given up.
    if (recorder > 0 || attempt == 3 || std::chrono::steady_clock::now() >= giveUp) {
      Stop(recorder, SIGINT, 2000ms);
      return Fail(fmt::format("sound server: the recording of {} does not start (try {}): {}", source, attempt, text));
    }
    std::fprintf(stderr, "sound server: parec ended at once (try %d), started again: %s\n", attempt, text.c_str());
  }
}

Status SoundServer::StopRecording() {
  if (recorder_ <= 0) return Fail("sound server: not recording");
  // parec has been reaped when this returns, so the file no longer grows and can be read.
  Stop(recorder_, SIGINT, 2000ms);
  return {};
}

Result<std::string> SoundServer::SinkIndex() const {
  auto sinks = Pactl({"list", "short", "sinks"});
  if (!sinks) return Fail(sinks.error().message());
  // Each line reads index, name and more, parted by tabs. The tabs on both sides keep a longer
  // name from matching, and the first one marks where the index ends.
  const std::string name = fmt::format("\t{}\t", kSink);
  const auto at = sinks->find(name);
  if (at == std::string::npos) return Fail("sound server: the test sink is not listed");
  const auto start = sinks->rfind('\n', at);
  // For the first line rfind finds no line feed and the index starts at 0. With
  // "4\tother\t...\n57\tNAME\t..." the result is "57".
  return sinks->substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
}

Result<std::string> SoundServer::SinkInputsOfTheSink() const {
  auto index = SinkIndex();
  if (!index) return Fail(index.error().message());
  auto inputs = Pactl({"list", "sink-inputs"});
  if (!inputs) return inputs;
  // Each stream's section begins "Sink Input #"; those of the plain client's sink are left out.
  std::string ours;
  // Tab and line feed bound the number, so index 5 does not match a stream on sink 57.
  const std::string onSink = fmt::format("\tSink: {}\n", *index);
  constexpr std::string_view kHead = "Sink Input #";
  for (std::size_t at = inputs->find(kHead); at != std::string::npos;) {
    const std::size_t next = inputs->find(kHead, at + kHead.size());
    // A section runs to the next heading, the last one to the end of the text.
    const std::string section = inputs->substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (section.find(onSink) != std::string::npos) ours += section;
    at = next;
  }
  // Empty when nothing plays to the sink, which is not a failure.
  return ours;
}

long SoundServer::PlaybackStreamCount() const {
  auto inputs = SinkInputsOfTheSink();
  // -1 tells a failed query from a sink without streams.
  if (!inputs) return -1;
  long count = 0;
  for (std::size_t at = inputs->find("Sink Input #"); at != std::string::npos; at = inputs->find("Sink Input #", at + 1)) {
    ++count;
  }
  return count;
}

// A failed query gives -1 and so reads as no playback.
bool SoundServer::HasPlayback() const { return PlaybackStreamCount() > 0; }

int64_t SoundServer::PlaybackBufferedMicros() const {
  if (kind_ == Kind::PipeWire) return -1;  // pipewire-pulse reports 0 for every stream
  auto inputs = SinkInputsOfTheSink();
  if (!inputs) return -1;
  // Stays -1 when no stream plays; with several the largest buffer is returned.
  int64_t most = -1;
  constexpr std::string_view kKey = "Buffer Latency: ";
  for (std::size_t at = inputs->find(kKey); at != std::string::npos; at = inputs->find(kKey, at + 1)) {
    // strtoll stops at the first character after the digits, so "Buffer Latency: 25000 usec" gives
    // 25000.
    most = std::max<int64_t>(most, std::strtoll(inputs->c_str() + at + kKey.size(), nullptr, 10));
  }
  return most;
}

int64_t SoundServer::PlaybackPeriodMicros() const {
  if (kind_ == Kind::PulseAudio) return -1;
  auto inputs = SinkInputsOfTheSink();
  if (!inputs) return -1;
  // Of several streams the shortest period is returned, and -1 if none states one.
  int64_t least = -1;
  constexpr std::string_view kKey = "node.latency = \"";
  for (std::size_t at = inputs->find(kKey); at != std::string::npos; at = inputs->find(kKey, at + 1)) {
    char* slash = nullptr;
    const long long frames = std::strtoll(inputs->c_str() + at + kKey.size(), &slash, 10);
    // The value is a fraction, frames/rate, and strtoll leaves slash at the character behind the
    // first number. "960/48000" gives 960 * 1000000 / 48000 = 20000 microseconds.
    if (!slash || *slash != '/') continue;
    const long long rate = std::strtoll(slash + 1, nullptr, 10);
    // Guards the division below; such a stream is passed over.
    if (rate <= 0) continue;
    const int64_t micros = frames * 1'000'000 / rate;
    least = least < 0 ? micros : std::min(least, micros);
  }
  return least;
}

std::string SoundServer::LogTail() const {
  // Cuts from the front, since the reason for a failure tends to stand at the end: of 2500 bytes
  // with a limit of 2000, "..." and the last 2000 remain. A log that cannot be read gives a note
  // instead of an error.
  auto tail = [&](const char* name, std::size_t most) {
    auto log = ReadFile(dir_.File(name));
    if (!log) return std::string("(no log)");
    std::string text = std::move(*log);
    if (text.size() > most) text = "..." + text.substr(text.size() - most);
    return text;
  };
  if (kind_ == Kind::PulseAudio) return tail("server.log", 2000);
  std::string all;
  // Four logs share one message, so each gets a smaller limit than PulseAudio's single one.
  for (const char* name : {"pipewire.log", "wireplumber.log", "pipewire-pulse.log", "dbus.log"}) {
    all += fmt::format("-- {}:\n{}\n", name, tail(name, 800));
  }
  return all;
}

}  // namespace quenlark::test_support
