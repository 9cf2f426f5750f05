/*
 * Produces audio files by running sox and then lame as child processes, and measures or alters the
 * results. GenerateMp3 builds a temporary WAV through GenerateWav and encodes it; both go through
 * Run, which turns a non-zero exit into an error, and Run relies on RunCommand for spawning and
 * capturing stderr. SharedMp3 puts a mutex-guarded cache in front of GenerateMp3, keyed by the
 * text of the options. The remaining functions stand apart from that chain and work on bytes,
 * samples or an existing file.
 */
#include "support/audio_fixtures.h"

#include "support/mp3_damage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace quenlark::test_support {
namespace {

// RunCommand reports a non-zero exit as an ordinary result; here it becomes a failure that carries
// the tool's stderr.
Status Run(const std::vector<std::string>& argv) {
  auto r = RunCommand(argv);
  if (!r) return Fail(r.error());
  if (r->exitStatus != 0) {
    return Fail(fmt::format("{} exited with status {}: {}", argv[0], r->exitStatus, r->stderrText));
  }
  return {};
}

// Holds every field of Mp3Options. A field added there must be added here too, or SharedMp3 would
// return a file made for other options. The free-form title comes last, so a '|' inside it cannot
// be mistaken for a separator before another field.
std::string Key(const Mp3Options& o) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", static_cast<int>(o.signal), o.frequency, o.amplitude,
                     o.seconds, o.sampleRate, o.channels, o.vbr, o.bitrate, o.vbrQuality, o.id3, o.title);
}

}  // namespace

// Rounds to nearest, halves upwards for positive lengths: 0.5 s at 11,025 Hz is 5512.5, giving
// 5513 frames.
int64_t FrameCount(const Mp3Options& o) { return std::llround(o.seconds * o.sampleRate); }

Status GenerateWav(const std::string& path, const Mp3Options& o) {
  const int64_t frames = FrameCount(o);
  if (frames <= 0) return Fail(fmt::format("fixture: {} s at {} Hz has no frames", o.seconds, o.sampleRate));
  if (o.channels != 1 && o.channels != 2) return Fail(fmt::format("fixture: {} channels", o.channels));
  // Format options before -n describe the generated input, so sox does not resample it.
  std::vector<std::string> argv = {"sox", "-D", "-R", "-r", std::to_string(o.sampleRate),
                                   "-c", std::to_string(o.channels), "-n", "-b", "16", path};
  // The "s" suffix makes sox count samples instead of seconds, so the length is exact: 1 s at
  // 44,100 Hz is passed as "44100s".
  const std::string len = fmt::format("{}s", frames);
  const std::string vol = fmt::format("{}", o.amplitude);
  switch (o.signal) {
    case Signal::Tone:
      argv.insert(argv.end(), {"synth", len, "sine", fmt::format("{}", o.frequency), "vol", vol});
      break;
    case Signal::Noise:
      argv.insert(argv.end(), {"synth", len, "whitenoise", "vol", vol});
      break;
    case Signal::Silence:
      argv.insert(argv.end(), {"trim", "0", len});
      break;
  }
  return Run(argv);
}

Status GenerateMp3(const std::string& path, const Mp3Options& o) {
  const std::string wav = path + ".src.wav";
  if (auto st = GenerateWav(wav, o); !st) return st;
  // lame takes this rate in kHz, so 44100 becomes "44.1". Naming it keeps lame from choosing a
  // lower output rate by itself at low bitrates.
  std::vector<std::string> argv = {"lame", "--quiet", "--resample", fmt::format("{:g}", o.sampleRate / 1000.0)};
  if (o.vbr) {
    argv.insert(argv.end(), {"-V", std::to_string(o.vbrQuality)});
  } else {
    argv.insert(argv.end(), {"--cbr", "-b", std::to_string(o.bitrate)});
  }
  if (o.id3) {
    argv.insert(argv.end(), {"--add-id3v2", "--pad-id3v2-size", "4096", "--tt", o.title, "--ta", "Quenlark tests"});
  }
  argv.insert(argv.end(), {wav, path});
  auto st = Run(argv);
  std::error_code ec;
  // Reached whether or not lame succeeded. The error_code form does not throw on a filesystem
  // error, and ec is dropped so that the status returned stays lame's.
  std::filesystem::remove(wav, ec);
  return st;
}

const std::string& SharedMp3(const Mp3Options& o) {
  static std::mutex mu;
  static TempDir dir;
  static std::map<std::string, std::string> made;
  static const std::string none;
  // Held while the file is generated, so two threads asking for the same options do not both make
  // it. The returned reference outlives the lock because map entries do not move and none is
  // erased.
  std::lock_guard lock(mu);
  const std::string key = Key(o);
  if (auto it = made.find(key); it != made.end()) return it->second;
  // The entry count is a unique number because an entry is added only after success; a failed
  // attempt stores nothing, so the next call tries again.
  const std::string path = dir.File(fmt::format("shared-{}.mp3", made.size()));
  if (auto st = GenerateMp3(path, o); !st) {
    std::fprintf(stderr, "SharedMp3: %s\n", st.error().message().c_str());
    return none;
  }
  return made.emplace(key, path).first->second;
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes with any standard
  // library.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

Result<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  if (argv.empty()) return Fail("run: no command");
  char errTmpl[] = "/tmp/quenlark-cmd-XXXXXX";
  // The name is unlinked at once and the open descriptor keeps the file alive until it is closed.
  // With a file instead of a pipe, the child can write any amount of stderr while the parent only
  // waits.
  const int errFd = ::mkstemp(errTmpl);
  if (errFd < 0) return Fail(OsError("mkstemp", errTmpl, errno));
  ::unlink(errTmpl);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = stdoutPath.empty() ? std::string("/dev/null") : stdoutPath;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence rc in the message below.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(errFd);
    return Fail(OsError("spawn", argv[0], rc));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ::close(errFd);
      return Fail(OsError("wait", argv[0], errno));
    }
  }
  // The child wrote through a duplicate of errFd, which shares its file offset, so the offset must
  // go back to 0 before reading.
  CommandResult result;
  ::lseek(errFd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(errFd, buf, sizeof buf)) > 0) result.stderrText.append(buf, static_cast<std::size_t>(n));
  ::close(errFd);
  if (WIFSIGNALED(status)) return Fail(fmt::format("{} ended by signal {}", argv[0], WTERMSIG(status)));
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ToneStats MeasureTone(std::span<const float> samples, int sampleRate) {
  ToneStats st;
  if (samples.empty()) return st;
  double sum = 0;
  int64_t first = -1, last = -1, crossings = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i];
    sum += v * v;
    st.peak = std::max(st.peak, std::abs(v));
    // Zero counts as non-negative, so a wave that lands exactly on 0 while rising is counted once.
    if (i > 0 && samples[i - 1] < 0 && v >= 0) {
      if (first < 0) first = static_cast<int64_t>(i);
      last = static_cast<int64_t>(i);
      ++crossings;
    }
  }
  st.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // N crossings enclose N - 1 periods: crossings at samples 100, 200 and 300 at 44,100 Hz give 2 *
  // 44100 / 200 = 441 Hz.
  if (crossings >= 2 && last > first) {
    st.frequency = static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
  }
  return st;
}

Status SetXingFrameCountInFile(const std::string& path, uint32_t frames) {
  auto bytes = ReadFile(path);
  if (!bytes) return Fail(bytes.error());
  // The file is written only after the change in memory succeeds, so a failure here leaves it as
  // it was.
  if (Status st = SetXingFrameCount(*bytes, frames); !st) return Fail(fmt::format("{}: {}", path, st.error().message()));
  return WriteFile(path, *bytes);
}

}  // namespace quenlark::test_support
