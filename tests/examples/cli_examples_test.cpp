// `quenlark example <name>` through the built program, offscreen, in a working folder holding
// the example sounds: each starts and ends cleanly when its input ends or when it is told to
// stop from outside (SIGTERM, once it is up).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/audio_fixtures.h"

namespace {

using namespace std::chrono_literals;
using quenlark::test_support::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program running in dir with its standard input on a pipe and its output in files.
class Running {
 public:
  Running(const std::string& dir, std::vector<std::string> args) : out_(dir + "/out.txt"), err_(dir + "/err.txt") {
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
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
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

bool ExitedWith(std::optional<int> st, int code) { return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code; }
bool KilledBy(std::optional<int> st, int sig) { return st && WIFSIGNALED(*st) && WTERMSIG(*st) == sig; }

class ExampleCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto made = quenlark::test_support::RunCommand(
        {"sh", "-c", "cd '" + dir_->path() + "' && '" QUENLARK_SOURCE_DIR "/scripts/make-example-sounds'"});
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->exitStatus, 0) << made->stderrText;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* ExampleCommand::dir_ = nullptr;

// Windows and endless players: up and running until told to stop.
TEST_F(ExampleCommand, WindowedAndEndlessExamplesRunUntilTerminated) {
  const char* names[] = {"file_manager",     "enhanced_file_manager", "file_manager_with_filesystem",
                         "contextual_menu",  "player",                "custom_grid_widget",
                         "draggable_grid",   "grid_warp",             "grid_with_columns",
                         "progress_bar",     "master_volumen",        "file",
                         "file_dialog",      "file_upload_widget",    "form",
                         "form_validation",  "form_validations",      "login_form",
                         "sound_form",       "color_picker",          "selector",
                         "svg_icon",         "theme_colors",          "volume_slicer",
                         "widget_color",     "loading_indicator"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Running run(dir_->path(), {"example", name});
    ASSERT_TRUE(run.WaitFor(std::string("Running example: ") + name, 20s)) << run.Err();
    // Still running a good while after starting: it waits for its window or the interruption.
    EXPECT_FALSE(run.Wait(1500ms)) << run.Out() << run.Err();
    run.Terminate();
    EXPECT_TRUE(KilledBy(run.Wait(20s), SIGTERM)) << run.Err();
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("panic")));
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("not available")));
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Invalid example")));
  }
}

TEST_F(ExampleCommand, FurtherWordsAfterTheNameAreIgnored) {
  Running run(dir_->path(), {"example", "file", "more", "words"});
  ASSERT_TRUE(run.WaitFor("Running example: file\n", 20s)) << run.Err();
  EXPECT_FALSE(run.Wait(1500ms)) << run.Err();
  run.Terminate();
  EXPECT_TRUE(KilledBy(run.Wait(20s), SIGTERM)) << run.Err();
  EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Invalid example")));
}

TEST_F(ExampleCommand, SoundReadsCommandsAndEndsWithItsInput) {
  {
    Running run(dir_->path(), {"example", "sound"});
    ASSERT_TRUE(run.WaitFor("  q - Quit", 20s)) << run.Err();
    run.Write(" p \n5\n");
    ASSERT_TRUE(run.WaitFor("Volume: 50%", 20s)) << run.Out();
    run.CloseInput();
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0)) << run.Err();
    EXPECT_THAT(run.Out(), testing::HasSubstr("Sound playing. Controls:\n"));
    EXPECT_THAT(run.Out(), testing::HasSubstr("Paused\nVolume: 50%\n"));
  }
  {
    Running run(dir_->path(), {"example", "sound"});
    run.Write("q\n");
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0)) << run.Err();
    EXPECT_THAT(run.Out(), testing::HasSubstr("Quitting...\n"));
  }
}

TEST_F(ExampleCommand, AudioPlaysItsStepsAndEndsWithTheSound) {
  Running run(dir_->path(), {"example", "audio"});
  run.CloseInput();
  EXPECT_TRUE(ExitedWith(run.Wait(30s), 0)) << run.Err();
  EXPECT_THAT(run.Err(), testing::HasSubstr("[OnPlay] Start: test_sound_1"));
  EXPECT_THAT(run.Err(), testing::HasSubstr("[OnFinish] Finish: test_sound_1"));
}

TEST(ExampleCommandErrors, MissingSoundFilesEndTheConsoleExamplesInOrder) {
  TempDir empty;
  {
    Running run(empty.path(), {"example", "audio"});
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    EXPECT_THAT(run.Err(), testing::HasSubstr("Error creating sound: "));
  }
  for (const char* name : {"sound", "master_volumen"}) {
    SCOPED_TRACE(name);
    Running run(empty.path(), {"example", name});
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    EXPECT_THAT(run.Err(), testing::HasSubstr("No such file or directory"));
    EXPECT_EQ(run.Out().find("Sound playing"), std::string::npos);
  }
  // A file that is not MP3 data.
  ASSERT_TRUE(quenlark::test_support::WriteFile(empty.File("sound.mp3"), "not an mp3 at all, just text"));
  Running run(empty.path(), {"example", "master_volumen"});
  EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
  EXPECT_THAT(run.Err(), testing::HasSubstr("Error decoding sound file: "));
}

TEST(ExampleCommandNames, UnknownWrongCaseMissingAndNotYetBuilt) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"example", "nope"}, {"Running example: nope", "Invalid example: nope"}},
      {{"example", "Grid_Warp"}, {"Running example: Grid_Warp", "Invalid example: Grid_Warp"}},
      {{"example", "grid_wrap", "extra"}, {"Invalid example: grid_wrap"}},
      {{"example"}, {"No example name given"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no name)");
    Running run(dir.path(), c.args);
    EXPECT_TRUE(ExitedWith(run.Wait(20s), 0));
    for (const std::string& line : c.lines) EXPECT_THAT(run.Err(), testing::HasSubstr(line));
    EXPECT_THAT(run.Err(), testing::Not(testing::HasSubstr("Running example: \n")));
  }
}

}  // namespace
