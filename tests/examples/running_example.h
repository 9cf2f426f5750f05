#pragma once

// `quenlark example <name>` as a child process of a test, and what its end says.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/audio_fixtures.h"

namespace quenlark::examples::testing_support {

using namespace std::chrono_literals;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sounds of scripts/make-example-sounds, made in dir, as a user makes them for the examples.
inline void MakeExampleSounds(const std::string& dir) {
  auto made = quenlark::test_support::RunCommand(
      {"sh", "-c", "cd '" + dir + "' && '" QUENLARK_SOURCE_DIR "/scripts/make-example-sounds'"});
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->exitStatus, 0) << made->stderrText;
}

// The program running in dir with its standard input on a pipe and its output in files, offscreen,
// its sound through SDL's audioDriver (the rest of this process's environment is its own).
class Running {
 public:
  Running(const std::string& dir, std::vector<std::string> args, const char* audioDriver = "dummy")
      : out_(dir + "/out.txt"), err_(dir + "/err.txt") {
    int in[2];
    if (::pipe(in) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(127);
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("SDL_AUDIODRIVER", audioDriver, 1);
      std::vector<char*> argv;
      static std::string program = QUENLARK_BINARY_DIR "/quenlark";
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~Running() {
    CloseInput();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  void Write(const std::string& text) { (void)::write(stdin_, text.data(), text.size()); }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // The wait status once the program has ended within the bound, else nullopt.
  std::optional<int> Wait(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  // Waits (bounded) until the standard output or error holds text.
  bool WaitFor(const std::string& text, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (Out().find(text) != std::string::npos || Err().find(text) != std::string::npos) return true;
      if (Wait(0ms)) return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Terminate() { ::kill(pid_, SIGTERM); }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
};

inline bool ExitedWith(std::optional<int> st, int code) { return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code; }
inline bool KilledBy(std::optional<int> st, int sig) { return st && WIFSIGNALED(*st) && WTERMSIG(*st) == sig; }

}  // namespace quenlark::examples::testing_support
