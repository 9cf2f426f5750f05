// The built program on a real X11 desktop (Xvfb and openbox; each case starts its own tray host
// when it wants one), driven from outside as a user would: real clicks on the tray icon and its
// menu, the window manager's own close, minimise and activate, and the window's X state read
// back with xprop and xwininfo. A looping sound plays while the program is told to quit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace quenlark {
namespace {

namespace ts = quenlark::test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kQuenlark = QUENLARK_BINARY_DIR "/quenlark";

// Standard output of a shell command, without the trailing newline.
std::string Sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A child process with its standard output collected as it comes; killed if still running at
// the end of the test.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~Child() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& Output() {
    drain();
    return out_;
  }
  size_t Count(const std::string& text) {
    drain();
    size_t n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitForOutput(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = 15s) {
    return WaitUntil([&] { return Count(text) >= times; }, limit);
  }
  // The exit status once it has ended within the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    // Read as it goes: a child that logs much would otherwise block on a full pipe.
    WaitUntil([&] {
      drain();
      return !running();
    }, limit);
    drain();
    if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    if (status_) return 128 + WTERMSIG(*status_);
    return std::nullopt;
  }

 private:
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      return false;
    }
    return true;
  }
  void drain() {
    if (fd_ < 0) return;
    char buf[65536];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out_.append(buf, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// A tray host (trayer along the top edge, at its right end unless told), up once it has shown
// its panel.
class TrayHost {
 public:
  explicit TrayHost(const std::string& align = "right")
      : child_("/usr/bin/trayer",
               {"--edge", "top", "--align", align, "--widthtype", "request", "--heighttype", "pixel", "--height",
                "24", "--SetDockType", "true", "--transparent", "false"},
               ts::EnvironmentWith({})) {
    up_ = WaitUntil([] { return !Sh("xdotool search --onlyvisible --classname '^panel$'").empty(); });
  }
  bool Up() const { return up_; }
  std::string Panel() const { return Sh("xdotool search --onlyvisible --classname '^panel$' | head -n 1"); }

 private:
  Child child_;
  bool up_ = false;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry GeometryOf(const std::string& window) {
  Geometry g;
  const std::string s = Sh("xdotool getwindowgeometry --shell " + window);
  std::sscanf(s.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
  return g;
}

// The window with its frame, where the user sees it: its contents' place on the screen (which
// xdotool reports shifted by the title bar under openbox) grown by the frame's extents.
Geometry FrameOf(const std::string& window) {
  const std::string info = Sh("xwininfo -id " + window);
  const auto field = [&info](const std::string& name) {
    const auto at = info.find(name);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
  };
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = Sh("xprop -id " + window + " _NET_FRAME_EXTENTS");
  if (const auto at = extents.find('='); at != std::string::npos) {
    std::sscanf(extents.c_str() + at + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom);
  }
  return Geometry{.x = field("Absolute upper-left X:") - left, .y = field("Absolute upper-left Y:") - top,
                  .width = field("Width:") + left + right, .height = field("Height:") + top + bottom};
}

// "Normal", "Iconic", "Withdrawn", or "" when the window has no WM_STATE.
std::string WmState(const std::string& window) {
  const std::string s = Sh("xprop -id " + window + " WM_STATE");
  const auto at = s.find("window state: ");
  if (at == std::string::npos) return {};
  const auto end = s.find('\n', at);
  return s.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
}

bool Mapped(const std::string& window) {
  return Sh("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
}

std::string ActiveWindow() { return Sh("xdotool getactivewindow 2>/dev/null"); }

void Screenshot(const std::string& name) {
  const char* dir = std::getenv("QUENLARK_SCREENSHOTS_DIR");
  if (!dir || !*dir) return;
  std::system(fmt::format("mkdir -p '{0}/app_process' && /usr/bin/import -window root '{0}/app_process/{1}.png'", dir, name)
                  .c_str());
}

void ClickAt(const std::string& window, int x, int y) {
  std::system(fmt::format("xdotool mousemove --window {} {} {} click 1", window, x, y).c_str());
}

class Program : public ::testing::Test {
 protected:
  // One collection with one looping sound of four seconds.
  void SetUp() override {
    const std::string mp3 = ts::SharedMp3(ts::Mp3Options{.seconds = 4.0});
    config_ = dir_.File("config.json");
    ASSERT_TRUE(ts::WriteFile(config_, fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[)"
                                                   R"({{"id":"c1","name":"Loops","sounds":[)"
                                                   R"({{"id":"s1","label":"Hum","file":"{}","loop":true,"volume":0.5,"position":1}}]}}]}})",
                                                   mp3)));
  }

  // Starts the program and waits for its main window to show the board.
  std::unique_ptr<Child> Start() {
    auto child = std::make_unique<Child>(
        kQuenlark, std::vector<std::string>{"-configPath", config_},
        ts::EnvironmentWith({"HOME=" + dir_.path(), "LOG_LEVEL=debug", "SDL_AUDIODRIVER=dummy", "LOG_FORMAT"}));
    EXPECT_TRUE(child->WaitForOutput("Transitioned from splash to soundboard")) << child->Output();
    EXPECT_TRUE(WaitUntil([&] { return !(window_ = MainWindowOf(*child)).empty(); })) << "no main window";
    return child;
  }

  // The program's main window as the window manager shows it: the largest visible window of its
  // by that name (the tray's icon is one too), looked up again when asked, since the window
  // shown may be another than the first one mapped.
  static std::string MainWindowOf(const Child& child) {
    std::string main;
    int most = 0;
    for (const std::string& w : Split(Sh(fmt::format(
             "xdotool search --onlyvisible --pid {} --name 'Quenlark Soundboard' 2>/dev/null", child.pid())))) {
      const Geometry g = GeometryOf(w);
      if (g.width * g.height > most) {
        most = g.width * g.height;
        main = w;
      }
    }
    return main;
  }

  // The program's windows on screen: the main one, and its menus and lists while they are open.
  static int VisibleWindowsOf(const Child& child) {
    return static_cast<int>(Split(Sh(fmt::format("xdotool search --onlyvisible --pid {} 2>/dev/null", child.pid()))).size());
  }

  // Chooses the first collection in the drop-down as a user does: once the window is on screen
  // and active, a click opens the list, and the keys pick the first entry once it is shown. On a
  // busy machine each step takes its time; none is assumed done after a fixed pause.
  void ChooseTheCollection(const Child& child) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          window_ = MainWindowOf(child);
          return Mapped(window_) && ActiveWindow() == window_;
        },
        10s))
        << "the main window " << window_ << " is not the active window: " << ActiveWindow() << ", "
        << GeometryOf(ActiveWindow()).width << "x" << GeometryOf(ActiveWindow()).height << ", named "
        << Sh("xdotool getwindowname " + ActiveWindow());
    const int before = VisibleWindowsOf(child);
    const Geometry g = GeometryOf(window_);
    ClickAt(window_, g.width / 2, 12);
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindowsOf(child) > before; }, 10s)) << "the drop-down's list did not open";
    std::system("xdotool key Down Return");
  }

  // Chooses the collection and starts its sound with a click on its button.
  void PlayTheSound(Child& child) {
    ChooseTheCollection(child);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(child.WaitForOutput("Collection build completed")) << child.Output();
    // The grid makes its buttons after its records: the click waits for the one it is for.
    ASSERT_TRUE(child.WaitForOutput("Sound panel widget components setup completed")) << child.Output();
    ClickAt(window_, 150, 110);
    ASSERT_TRUE(child.WaitForOutput("Sound not registered, creating and playing")) << child.Output();
  }

  // Right-clicks this program's icon in the tray and then clicks the menu entry that is
  // `fromBottom` entries above its last one ("Quit" is 0).
  void ClickTrayEntry(const TrayHost& tray, int fromBottom) {
    // Windows of one X client share the resource base of the main window.
    const unsigned long client = std::stoul(window_) & ~0x1FFFFFul;
    auto ours = [client](const std::string& w) { return (std::stoul(w, nullptr, 0) & ~0x1FFFFFul) == client; };
    // The icon is our window embedded somewhere under the panel; the click goes to its centre
    // once the tray has docked it, not to where the panel would put it.
    std::optional<Geometry> icon;
    const bool docked = WaitUntil([&] {
      for (const std::string& line : Split(Sh("xwininfo -tree -id " + tray.Panel()))) {
        char id[32] = {};
        Geometry g;
        if (std::sscanf(line.c_str(), " %31s", id) == 1 && std::string_view(id).starts_with("0x") && ours(id)) {
          const auto at = line.rfind(')');
          if (at != std::string::npos &&
              std::sscanf(line.c_str() + at + 1, " %dx%d%*d%*d +%d+%d", &g.width, &g.height, &g.x, &g.y) == 4 &&
              g.width > 0 && g.height > 0) {
            icon = g;
            return true;
          }
        }
      }
      return false;
    }, 10s);
    ASSERT_TRUE(docked) << "the tray never docked our icon:\n" << Sh("xwininfo -tree -id " + tray.Panel());
    // The menu is the program's other visible window of that shape.
    std::string menu;
    auto menuShown = [&] {
      for (const std::string& w : Split(Sh("xdotool search --onlyvisible --name '' 2>/dev/null"))) {
        if (w == window_ || !ours(w)) continue;
        const Geometry g = GeometryOf(w);
        if (g.height > 60 && g.width > 60 && g.width < 400) menu = w;
      }
      return !menu.empty();
    };
    // On a loaded machine a right-click has once gone unanswered; a user would click again, and
    // so does this, once, and says so in the test's properties.
    int clicks = 0;
    while (menu.empty() && clicks < 2) {
      ++clicks;
      std::system(fmt::format("xdotool mousemove {} {} click 3", icon->x + icon->width / 2, icon->y + icon->height / 2).c_str());
      WaitUntil(menuShown, 4s);
    }
    RecordProperty("tray_menu_clicks", clicks);
    ASSERT_FALSE(menu.empty()) << "the tray menu did not open after " << clicks << " right-clicks on the icon at "
                               << icon->x << "," << icon->y << ":\n"
                               << Sh("xwininfo -tree -id " + tray.Panel());
    std::this_thread::sleep_for(300ms);
    const Geometry m = GeometryOf(menu);
    // Four entries of one height and a thin separator above "Quit".
    const int entry = (m.height - 2) / 4;
    const int y = fromBottom == 0 ? m.height - entry / 2 : m.height - entry - 2 - entry * (fromBottom - 1) - entry / 2;
    std::system(fmt::format("xdotool mousemove {} {}", m.x + m.width / 3, m.y + y).c_str());
    std::this_thread::sleep_for(200ms);
    std::system("xdotool click 1");
  }

  static std::vector<std::string> Split(const std::string& lines) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < lines.size()) {
      size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      if (end > at) out.push_back(lines.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  ts::TempDir dir_;
  std::string config_;
  std::string window_;
};

// The tray's "Quit" and the sidebar's "Close" end the program, whatever the window's state,
// while a sound loops.
TEST_F(Program, QuitFromTheTrayOrTheSidebarEndsTheProgramInEveryWindowState) {
  TrayHost tray;
  ASSERT_TRUE(tray.Up());
  struct Case {
    std::string name;
    std::string before;  // xdotool command on the window, {} for its id
    bool sidebar;
  };
  for (const Case& c : {Case{"tray_quit_shown", "", false}, Case{"tray_quit_hidden", "wmctrl -ic {}", false},
                        Case{"tray_quit_minimised", "xdotool windowminimize --sync {}", false},
                        Case{"sidebar_close", "", true}}) {
    SCOPED_TRACE(c.name);
    auto child = Start();
    ASSERT_FALSE(window_.empty());
    PlayTheSound(*child);
    ASSERT_FALSE(HasFatalFailure());
    if (!c.before.empty()) {
      std::system(fmt::format(fmt::runtime(c.before), window_).c_str());
      ASSERT_TRUE(WaitUntil([&] { return !Mapped(window_); }, 5s));
    }
    Screenshot(c.name + "_before");
    const auto asked = Clock::now();  // from the first click on the way to quitting
    if (c.sidebar) {
      const Geometry g = GeometryOf(window_);
      ClickAt(window_, 25, g.height - 25);
    } else {
      ClickTrayEntry(tray, 0);
    }
    const std::optional<int> status = child->WaitExit(15s);
    RecordProperty(c.name + "_ms_to_exit",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
    if (!status) Screenshot(c.name + "_still_running");
    ASSERT_TRUE(status) << "still running: " << child->Output().substr(child->Output().size() > 3000 ? child->Output().size() - 3000 : 0);
    EXPECT_EQ(*status, 0) << child->Output();
  }
}


// Quitting while a large collection loads ends the program at once: the load stops within a
// sound, and nothing is left running at the end. Each sound has a colour of its own, so each
// draws its own picture and the load lasts long enough to be quit in the middle.
TEST_F(Program, QuitDuringALargeLoadEndsTheProgramAtOnce) {
  constexpr int kSounds = 5000;
  std::vector<std::string> mp3s;
  for (int f = 0; f < 3; ++f) mp3s.push_back(ts::SharedMp3(ts::Mp3Options{.frequency = 300.0 + 100 * f, .seconds = 1.0}));
  std::string sounds;
  for (int i = 0; i < kSounds; ++i) {
    sounds += fmt::format(R"({}{{"id":"s{}","label":"Sound {}","file":"{}","volume":0.5,"position":{},)"
                          R"("soundwave_color":"#{:06X}FF"}})",
                          i ? "," : "", i, i, mp3s[i % mp3s.size()], i, 0x102030 + i);
  }
  TrayHost tray;
  ASSERT_TRUE(tray.Up());
  for (const bool sidebar : {true, false}) {
    SCOPED_TRACE(sidebar ? "sidebar_close" : "tray_quit");
    ts::TempDir configDir;
    config_ = configDir.File("config.json");
    ASSERT_TRUE(ts::WriteFile(config_, fmt::format(R"({{"audio":{{"sampleRate":44100}},"collections":[)"
                                                   R"({{"id":"big","name":"Big","sounds":[{}]}}]}})",
                                                   sounds)));
    auto child = Start();
    ASSERT_FALSE(window_.empty());
    ChooseTheCollection(*child);
    ASSERT_FALSE(HasFatalFailure());
    // Well into the pictures, far from their end.
    ASSERT_TRUE(child->WaitForOutput("Sound wave file created successfully", 20, 30s))
        << child->Output().substr(child->Output().size() > 3000 ? child->Output().size() - 3000 : 0);
    ASSERT_EQ(child->Count("Sound infos retrieved"), 0u) << "the load ended before the quit";
    if (sidebar) {
      const Geometry g = GeometryOf(window_);
      ClickAt(window_, 25, g.height - 25);
    } else {
      ClickTrayEntry(tray, 0);
    }
    const auto asked = Clock::now();  // the last click has just been made
    const std::optional<int> status = child->WaitExit(15s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    RecordProperty(sidebar ? "sidebar_close_ms_to_exit" : "tray_quit_ms_to_exit", static_cast<int>(ms));
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(ms, 1500) << "from the click to the end of the process";
    EXPECT_EQ(child->Count("Background tasks still running at quit"), 0u);
    EXPECT_EQ(child->Count("Sound infos retrieved"), 0u) << "the load went on after the quit";
  }
}

// Showing the window from the tray leaves it mapped, in its normal state and active, whatever
// came before: a minimise while there was no tray (and a restore through the window manager),
// a hide once the tray host is there, a minimise.
TEST_F(Program, TheTrayBringsTheWindowBackMappedAndActiveFromAnyEarlierState) {
  auto child = Start();
  ASSERT_FALSE(window_.empty());
  auto close = [&] { std::system(fmt::format("wmctrl -ic {}", window_).c_str()); };
  auto shown = [&] { return Mapped(window_) && WmState(window_) == "Normal"; };

  // No tray host: the title-bar close minimises; the task bar (wmctrl -a) restores.
  close();
  ASSERT_TRUE(WaitUntil([&] { return WmState(window_) == "Iconic"; }, 5s)) << WmState(window_);
  std::system(fmt::format("wmctrl -ia {}", window_).c_str());
  ASSERT_TRUE(WaitUntil(shown, 5s)) << WmState(window_);

  TrayHost tray;
  ASSERT_TRUE(tray.Up());
  ASSERT_TRUE(child->WaitForOutput("System tray became available, installing tray icon", 1, 10s)) << child->Output();
  std::this_thread::sleep_for(300ms);

  struct Step {
    std::string name;
    std::string before;  // how the window is put away
    int entry;           // tray entry from the bottom: 3 "Soundboard", 2 "Collection editor"
  };
  for (const Step& step : {Step{"hidden_then_soundboard", "wmctrl -ic {}", 3},
                           Step{"minimised_then_editor", "xdotool windowminimize {}", 2},
                           Step{"hidden_then_editor", "wmctrl -ic {}", 2},
                           Step{"minimised_then_soundboard", "xdotool windowminimize {}", 3}}) {
    SCOPED_TRACE(step.name);
    std::system(fmt::format(fmt::runtime(step.before), window_).c_str());
    ASSERT_TRUE(WaitUntil([&] { return !shown(); }, 5s));
    std::this_thread::sleep_for(300ms);
    const size_t visibleBefore = child->Count("Application window visible");
    ClickTrayEntry(tray, step.entry);
    ASSERT_TRUE(child->WaitForOutput("Application window visible", visibleBefore + 1, 5s)) << child->Output();
    // One pick is enough: the window is on screen by then, or very soon after.
    EXPECT_TRUE(WaitUntil(shown, 5s)) << "map state: " << Sh("xwininfo -id " + window_ + " | grep 'Map State'")
                                      << ", WM_STATE: " << WmState(window_);
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == window_; }, 5s)) << "active: " << ActiveWindow();
    Screenshot(step.name);
  }
  ClickTrayEntry(tray, 0);
  const std::optional<int> status = child->WaitExit(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// The window comes back where it stood, whichever way it was put away: the title-bar close
// (a hide, with a tray), the tray's "About" (a hide too), a minimise, or a minimise and then
// "About", then "Soundboard". Put away where no screen shows it (as after its monitor was
// unplugged), it comes back on the screen.
TEST_F(Program, TheTrayShowsTheWindowAgainWhereItWas) {
  // At the left, where it stays when the screen shrinks.
  TrayHost tray("left");
  ASSERT_TRUE(tray.Up());
  auto child = Start();
  ASSERT_FALSE(window_.empty());
  auto shown = [&] { return Mapped(window_) && WmState(window_) == "Normal"; };
  auto at = [&](const Geometry& g) {
    const Geometry now = GeometryOf(window_);
    return now.x == g.x && now.y == g.y;
  };
  auto text = [](const Geometry& g) { return fmt::format("{},{}", g.x, g.y); };
  std::system(fmt::format("xdotool windowmove --sync {} 100 100", window_).c_str());
  Geometry placed;
  // Once the window manager has placed it, it stays.
  ASSERT_TRUE(WaitUntil([&] {
    const Geometry before = GeometryOf(window_);
    std::this_thread::sleep_for(100ms);
    placed = GeometryOf(window_);
    return before.x == placed.x && before.y == placed.y && placed.x > 0;
  }, 5s));
  struct Step {
    std::string name;
    std::string before;  // a command, or empty
    bool about;          // then the tray's "About"
  };
  for (const Step& step : {Step{"title_bar_close", "wmctrl -ic {}", false}, Step{"about", "", true},
                           Step{"minimise", "xdotool windowminimize {}", false},
                           Step{"minimise_then_about", "xdotool windowminimize {}", true}}) {
    SCOPED_TRACE(step.name);
    if (!step.before.empty()) {
      std::system(fmt::format(fmt::runtime(step.before), window_).c_str());
      ASSERT_TRUE(WaitUntil([&] { return !shown(); }, 5s));
    }
    if (step.about) {
      const size_t hidden = child->Count("Application window hidden");
      ClickTrayEntry(tray, 1);
      ASSERT_TRUE(child->WaitForOutput("Application window hidden", hidden + 1, 5s)) << child->Output();
      ASSERT_TRUE(WaitUntil([&] { return !Mapped(window_); }, 5s));
    }
    ClickTrayEntry(tray, 3);
    ASSERT_TRUE(WaitUntil(shown, 5s)) << WmState(window_);
    EXPECT_TRUE(WaitUntil([&] { return at(placed); }, 5s))
        << "placed at " << text(placed) << ", back at " << text(GeometryOf(window_));
    Screenshot("place_" + step.name);
  }
  // Put away on the part of the screen that then goes (as a monitor unplugged meanwhile): it
  // comes back on what is left of the screen.
  Geometry screen;
  std::sscanf(Sh("xdotool getdisplaygeometry").c_str(), "%d %d", &screen.width, &screen.height);
  ASSERT_GE(screen.width, 1200);
  ASSERT_GE(screen.height, 780);
  std::system(fmt::format("xdotool windowsize --sync {0} 400 300 windowmove --sync {0} 800 450", window_).c_str());
  ASSERT_TRUE(WaitUntil([&] { return GeometryOf(window_).x >= 640 && GeometryOf(window_).width == 400; }, 5s))
      << text(GeometryOf(window_));
  std::system(fmt::format("wmctrl -ic {}", window_).c_str());
  ASSERT_TRUE(WaitUntil([&] { return !shown(); }, 5s));
  struct Screen {
    Screen() {
      std::system("xrandr --newmode quenlark-small 0 640 0 0 0 480 0 0 0 && xrandr --addmode screen quenlark-small && "
                  "xrandr --output screen --mode quenlark-small --fb 640x480");
    }
    ~Screen() { std::system("xrandr --output screen --mode 1280x800 --fb 1280x800"); }
  } smaller;
  ASSERT_EQ(Sh("xdotool getdisplaygeometry"), "640 480") << "xrandr (x11-xserver-utils) could not shrink the screen";
  ClickTrayEntry(tray, 3);
  ASSERT_TRUE(WaitUntil(shown, 5s)) << WmState(window_);
  EXPECT_TRUE(WaitUntil([&] {
    const Geometry g = FrameOf(window_);
    return g.x >= 0 && g.y >= 0 && g.x + g.width <= 640 && g.y + g.height <= 480;
  }, 5s)) << "frame at " << text(FrameOf(window_)) << ", " << FrameOf(window_).width << "x"
          << FrameOf(window_).height << " on a screen of 640x480";
  Screenshot("place_screen_gone");
  ClickTrayEntry(tray, 0);
  EXPECT_TRUE(child->WaitExit(15s));
}

}  // namespace
}  // namespace quenlark
