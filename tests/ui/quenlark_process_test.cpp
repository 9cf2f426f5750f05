// The built program's windowed start-up, run offscreen: it is watched until its sound board is
// up, then ended with SIGTERM (still running then means it did not end early).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config_service.h"
#include "config/config_lock.h"
#include "support/audio_fixtures.h"

namespace quenlark {
namespace {

namespace fs = std::filesystem;
namespace ts = quenlark::test_support;

const std::string kQuenlark = QUENLARK_BINARY_DIR "/quenlark";

struct Outcome {
  bool sawMarker = false;  // the marker appeared on standard output
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string out, err;
};

// Runs the program in dir (also its home) and reads its output until marker shows up or it
// ends; then sends SIGTERM and reaps it. The bound only keeps a broken build from hanging.
// Once step appears on its standard output, then runs (once).
Outcome RunUntil(const std::vector<std::string>& args, const std::string& dir, const std::string& marker,
                 const std::string& step = "", const std::function<void()>& then = {}) {
  std::vector<std::string> env = {"HOME=" + dir, "QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argv{const_cast<char*>(kQuenlark.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Outcome o;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return o;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    execve(kQuenlark.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool outOpen = true, errOpen = true, signalled = false;
  bool stepped = step.empty();
  while (outOpen || errOpen) {
    if (!stepped && o.out.find(step) != std::string::npos) {
      stepped = true;
      then();
    }
    if (!signalled && (o.out.find(marker) != std::string::npos || std::chrono::steady_clock::now() > deadline)) {
      o.sawMarker = o.out.find(marker) != std::string::npos;
      kill(pid, SIGTERM);
      signalled = true;
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!signalled) o.sawMarker = o.out.find(marker) != std::string::npos;
  o.exited = WIFEXITED(status);
  o.exitCode = o.exited ? WEXITSTATUS(status) : -1;
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return o;
}

const std::string kBoardUp = "Transitioned from splash to soundboard";

TEST(QuenlarkProcess, WithoutAConfigurationFileTheDefaultIsWrittenAndTheBoardComesUp) {
  ts::TempDir home;
  Outcome o = RunUntil({}, home.path(), kBoardUp);
  EXPECT_TRUE(o.sawMarker) << o.out << o.err;
  EXPECT_EQ(o.signal, SIGTERM) << "ended by itself: " << o.out << o.err;
  auto written = ts::ReadFile(home.File(".config/Quenlark/config.json"));
  ASSERT_TRUE(written) << o.out;
  EXPECT_EQ(written->size(), 65u);
  EXPECT_EQ(*written, config::kDefaultConfigContent);
  EXPECT_NE(o.out.find("msg=\"CoreAudioSystem initialized successfully\""), std::string::npos) << o.out;
}

// No sample rate, or one no audio output can serve: the output is refused and the
// application starts without sound.
TEST(QuenlarkProcess, WithoutAUsableSampleRateTheApplicationStartsWithoutSound) {
  struct Case {
    const char* audio;
    std::string refusal;
  };
  const std::string beyond = "is beyond what an audio output can serve (at most 768000 Hz)";
  const Case cases[] = {
      {"{}", "msg=\"Failed to initialize speaker\" sampleRate=0"},
      {R"({"sampleRate":1000000000})", "speaker: sample rate 1000000000 Hz " + beyond},
      {R"({"sampleRate":9223372036854775807})", "speaker: sample rate 2147483647 Hz " + beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    ts::TempDir home;
    const std::string path = home.File("config.json");
    ASSERT_TRUE(ts::WriteFile(path, std::string(R"({"audio":)") + c.audio +
                                        R"(,"collections":[{"id":"c1","name":"Drums","sounds":[]}]})"));
    Outcome o = RunUntil({"-configPath", path}, home.path(), kBoardUp);
    EXPECT_TRUE(o.sawMarker) << o.out << o.err;
    EXPECT_EQ(o.signal, SIGTERM) << o.out << o.err;
    EXPECT_NE(o.out.find("msg=\"Failed to initialize speaker\""), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.refusal), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("msg=\"CoreAudioSystem initialized successfully\""), std::string::npos) << o.out;
  }
}

// Another program that holds the configuration's lock past the wait does not end the start: it
// says that it waits, in the log and on standard error, and the board comes up once that
// program lets go.
TEST(QuenlarkProcess, AConfigurationHeldByAnotherProgramMakesTheStartWait) {
  ts::TempDir home;
  const std::string path = home.File("config.json");
  ASSERT_TRUE(ts::WriteFile(path, std::string(config::kDefaultConfigContent)));
  auto held = config::ConfigLock::Take(path, config::ConfigLock::Mode::Exclusive);
  ASSERT_TRUE(held && held->Held());
  std::optional<config::ConfigLock> other(std::move(*held));
  Outcome o = RunUntil({"-configPath", path}, home.path(), kBoardUp,
                       "The configuration file is in use by another program; waiting for it", [&] { other.reset(); });
  EXPECT_FALSE(other) << "the start did not say that it waits: " << o.out << o.err;
  EXPECT_NE(o.err.find("The configuration file is in use by another program; waiting for it: " + path),
            std::string::npos)
      << "nor said so on standard error: " << o.err;
  EXPECT_TRUE(o.sawMarker) << o.out << o.err;
  EXPECT_EQ(o.signal, SIGTERM) << "ended by itself: " << o.out << o.err;
}

TEST(QuenlarkProcess, EarlyEndingsOpenNoWindow) {
  ts::TempDir home;
  const std::string broken = home.File("broken.json");
  ASSERT_TRUE(ts::WriteFile(broken, "{\"audio\": "));
  const std::string missing = home.File("missing.json");
  struct Case {
    std::string path, plainLog;
  };
  for (const Case& c : {Case{broken, "Error getting sample rate: "}, Case{missing, "Config file does not exist: " + missing}}) {
    SCOPED_TRACE(c.path);
    Outcome o = RunUntil({"-configPath", c.path}, home.path(), kBoardUp);
    EXPECT_FALSE(o.sawMarker);
    EXPECT_TRUE(o.exited) << o.out << o.err;
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.err.find(c.plainLog), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Creating splash window"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace quenlark
