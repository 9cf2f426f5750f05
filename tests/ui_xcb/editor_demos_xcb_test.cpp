// The demonstrations on a real X11 desktop (Xvfb and openbox): quitting through the window
// manager, and lists that take keyboard focus the way a desktop gives it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "examples/app.h"
#include "examples/right_clickable_label.h"
#include "examples/sounds_file_manager.h"
#include "support/audio_fixtures.h"

extern char** environ;

namespace quenlark::examples {
namespace {

namespace fs = std::filesystem;
namespace ts = quenlark::test_support;

const std::string kQuenlark = std::string(QUENLARK_BINARY_DIR) + "/quenlark";

// The command's standard output, trimmed of its last newline.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The first visible window whose title is exactly title, waiting up to a bound; "" when none.
std::string FindWindow(const std::string& title, int tenthsOfSecond = 100) {
  for (int i = 0; i < tenthsOfSecond; ++i) {
    const std::string id = Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    if (!id.empty()) return id;
    ::usleep(100'000);
  }
  return "";
}

bool WindowGone(const std::string& title, int tenthsOfSecond = 50) {
  for (int i = 0; i < tenthsOfSecond; ++i) {
    if (Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1").empty()) return true;
    ::usleep(100'000);
  }
  return false;
}

// A child process running `quenlark example <name>` in dir, killed if still running at the end.
class Example {
 public:
  Example(const std::string& name, const std::string& dir, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {kQuenlark, "example", name};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    // The given variables replace inherited ones of the same name.
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || var.starts_with(mine.substr(0, mine.find('=') + 1));
      if (!replaced) envs.push_back(var);
    }
    for (auto& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string cwd = fs::current_path();
    fs::current_path(dir);
    if (::posix_spawn(&pid_, kQuenlark.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Example() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // Whether the process ended within the bound, and with status 0.
  bool EndsCleanly(int tenthsOfSecond = 100) {
    for (int i = 0; i < tenthsOfSecond; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      ::usleep(100'000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

void CloseThroughWindowManager(const std::string& window) {
  Shell("xdotool windowactivate --sync " + window + " key alt+F4");
}

// Opening the colour dialog and leaving it with "Cancel" (which hides it) must not keep a
// demonstration running once its main window is closed.
TEST(DemonstrationsOnX11, EndWhenTheMainWindowClosesAfterTheColourDialog) {
  ts::TempDir dir;
  struct Case {
    const char* name;
    const char* title;
    int tabsToPalette;  // from the first field to the first palette button
  };
  const Case cases[] = {
      {"widget_color", "Color Entry Widget Example", 2},
      {"form_validation", "Form Validation with Qt", 3},
      {"sound_form", "SoundForm Example", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Example ex(c.name, dir.path());
    ASSERT_TRUE(ex.Started());
    const std::string window = FindWindow(c.title);
    ASSERT_FALSE(window.empty());
    Shell("xdotool windowactivate --sync " + window);
    ::usleep(300'000);
    std::string keys;
    for (int i = 0; i < c.tabsToPalette; ++i) keys += " Tab";
    Shell("xdotool key --delay 60" + keys + " space");
    ASSERT_FALSE(FindWindow("Select Color", 50).empty()) << "the colour dialog did not open";
    // Tab from the picker to "Cancel", then press it.
    Shell("xdotool key --delay 60 Tab Tab Tab space");
    ASSERT_TRUE(WindowGone("Select Color")) << "Cancel did not hide the colour dialog";
    CloseThroughWindowManager(window);
    EXPECT_TRUE(ex.EndsCleanly()) << "still running with no window";
  }
}

// The player starts with no file and paused, although the desktop gives its list the focus
// (and Qt then makes the first row current): nothing is heard until a row is selected.
TEST(DemonstrationsOnX11, PlayerStartsSilentWithTheListFocused) {
  ts::TempDir dir;
  ts::Mp3Options tone;
  tone.seconds = 5.0;
  fs::create_directories(dir.File("example_config/sounds"));
  ASSERT_TRUE(ts::GenerateMp3(dir.File("example_config/sounds/tone.mp3"), tone));
  const std::string out = dir.File("out.raw");
  {
    Example ex("player", dir.path(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out});
    ASSERT_TRUE(ex.Started());
    const std::string window = FindWindow("Reproductor de sonidos con Qt y SDL");
    ASSERT_FALSE(window.empty());
    Shell("xdotool windowactivate --sync " + window);
    ::usleep(1'500'000);
    CloseThroughWindowManager(window);
    ASSERT_TRUE(ex.EndsCleanly());
  }
  auto bytes = ts::ReadFile(out);
  ASSERT_TRUE(bytes) << "no audio output was written";
  ASSERT_FALSE(bytes->empty());
  std::size_t loud = 0;
  for (char b : *bytes) loud += b != 0;
  EXPECT_EQ(loud, 0u) << "the player played something nobody selected";
}

void Process(int ms = 300) { QTest::qWait(ms); }

// In the real window, with the focus a desktop gives: the list's first row becomes current
// without anybody choosing it. The enhanced manager must not enter that folder (at start, or
// when the focus comes back after a context menu), and no build may count it as selected.
TEST(FileManagersOnX11, FocusAloneSelectsNothing) {
  ExampleApp();
  ts::TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directories("sounds/a-folder");
  std::ofstream("sounds/b.mp3") << "x";
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "enhanced" : "basic");
    SoundsFileManager fm(enhanced);
    fm.Window()->show();
    fm.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fm.Window()));
    fm.list->setFocus();
    Process();
    EXPECT_EQ(fm.currentPath, "./sounds");
    EXPECT_EQ(fm.selectedItem, "");
    if (enhanced) {
      RightClickableLabel* file = nullptr;
      for (auto* label : fm.list->findChildren<RightClickableLabel*>()) {
        if (label->Text == "b.mp3") file = label;
      }
      ASSERT_NE(file, nullptr);
      QTest::mouseClick(file, Qt::RightButton);
      Process();
      if (QMenu* menu = fm.Window()->findChild<QMenu*>(); menu && menu->isVisible()) menu->close();
      fm.list->setFocus();
      Process();
      EXPECT_EQ(fm.currentPath, "./sounds") << "the view jumped into the first folder";
    }
    fm.Window()->close();
    Process(50);
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quenlark::examples
