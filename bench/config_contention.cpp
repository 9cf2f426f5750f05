// Programs that share one configuration file, measured as users meet them. Each round starts
// from a fresh configuration of about 1 MB in a fresh folder; in-place rounds give the file a
// second hard link, so that every save rewrites it in place. The other programs are this
// program again, started with a role, so each has a process and a lock of its own.
//
//   config_contention turns  [--runs N] [--changes N] [--atomic] [--waiters W]
//       a writer making N changes; one change of each of W other programs (1 by default),
//       started at once meanwhile, timed.
//   config_contention list   --binary PATH [--runs N] [--changes N] [--atomic]
//       the real `list` beside that writer: whether it printed the collections, and how long.
//   config_contention window --binary PATH [--runs N] [--changes N] [--seconds S]
//       the real program started beside that writer, inside an X session (scripts/x11-session):
//       whether its main window was shown within S seconds (xdotool), or how it ended.
//   config_contention editor [--rounds N] [--sounds N] [--pause-ms P] [--atomic|--in-place]
//       the collection editor saving its collection again and again (the "Collection Config"
//       tab's Save) while another program adds N sounds, up to P ms apart: sounds lost per round.
//   config_contention create [--rounds N] [--stagger-ms S]
//       three programs starting at once (each up to S ms late) with no file, the default file
//       made by each, while a fourth keeps adding collections: changes lost per round.
//
// --dir FOLDER puts the rounds' folders there (default $TMPDIR, else /tmp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "collection/collection_service.h"
#include "collection/collection_utils.h"
#include "config/app_config_service.h"
#include "config/config.h"
#include "config/file_system.h"

#ifdef QUENLARK_HAS_UI
#include <QApplication>
#include <QPushButton>

#include "ui/collection_editor/collection_editor.h"
#include "ui/toolkit/application.h"
#endif

extern char** environ;

namespace quenlark::bench {
namespace {

using Clock = std::chrono::steady_clock;
using config::Collection;
using config::Config;
using config::Sound;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::string Arg(const std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return fallback;
}
bool Flag(const std::vector<std::string>& args, const std::string& name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

Sound MakeSound(const std::string& id) {
  Sound s;
  s.ID = id;
  s.Label = "Sound " + id;
  s.File = "sounds/" + id + ".mp3";
  s.Volume = 0.5;
  return s;
}

// About 1 MB: a filler collection of sounds, and the collections the roles change ("w" the
// writer's, "b" the second program's, "t" the editor's).
void MakeConfig(const std::string& path) {
  Config cfg;
  cfg.Audio.SampleRate = 44100;
  for (const char* id : {"w", "b", "t"}) {
    Collection c;
    c.ID = id;
    c.Name = std::string("Collection ") + id;
    c.Sounds.emplace();
    cfg.Collections.push_back(std::move(c));
  }
  Collection filler;
  filler.ID = "filler";
  filler.Name = "Filler";
  filler.Sounds.emplace();
  for (int i = 0; i < 3600; ++i) {
    Sound s = MakeSound(fmt::format("filler-{:05}", i));
    s.BackgroundColor = "#112233ff";
    s.TextColor = "#ffffffff";
    s.ProgressBarColor = "#445566ff";
    s.SoundWaveColor = "#778899ff";
    filler.Sounds->push_back(std::move(s));
  }
  cfg.Collections.push_back(std::move(filler));
  auto fs = config::NewFileSystem();
  if (!collection::SaveCollectionConfig(cfg, path, *fs)) std::abort();
}

// A fresh folder with a fresh configuration; in place: with a second hard link to the file.
struct Round {
  std::string dir;
  std::string path;
  Round(const std::string& base, bool inPlace, bool withFile = true) {
    std::string tmpl = base + "/config-contention.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    path = dir + "/config.json";
    if (withFile) {
      MakeConfig(path);
      if (inPlace) std::filesystem::create_hard_link(path, dir + "/second-link.json");
    }
  }
  ~Round() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A child process: this program in a role, or another program. Its standard output and error
// go to out (or /dev/null), and what it reports comes back on its file descriptor 3.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        const std::string& out = "/dev/null") {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    report_ = report[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  pid_t Pid() const { return pid_; }
  // The next line it reported, or nothing once it has closed its end.
  std::optional<std::string> ReadLine() {
    std::string line;
    char c;
    for (;;) {
      ssize_t n = ::read(report_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  // Whether it has ended; its status then.
  std::optional<int> Ended() {
    if (pid_ <= 0) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_.value_or(-1);
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::optional<int> status_;
};

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe"); }

void Report(const std::string& line) {
  std::string l = line + "\n";
  (void)!::write(3, l.data(), l.size());
}

// ---- roles (run as children) ----

// n sounds added to collection id, one change each, up to pauseMs apart (at random); "busy"
// after the first, then the median time of a change.
int RoleWriter(const std::string& path, int n, const std::string& id, int pauseMs) {
  auto svc = collection::NewCollectionService(path);
  std::vector<double> times;
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pause(0, std::max(0, pauseMs) * 1000);
  int failed = 0;
  for (int k = 0; k < n; ++k) {
    if (k > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
    const auto start = Clock::now();
    if (!svc->CreateSound(id, MakeSound(fmt::format("{}-{}", id, k)))) ++failed;
    times.push_back(MsSince(start));
    if (k == 0) Report("busy");
  }
  Report(fmt::format("done {} {:.1f}", failed, Median(times)));
  return failed == 0 ? 0 : 1;
}

// One change, timed: "ok <ms>" or "failed <ms> <error>".
int RoleOne(const std::string& path, const std::string& id) {
  auto svc = collection::NewCollectionService(path);
  const auto start = Clock::now();
  auto st = svc->CreateSound("b", MakeSound(id));
  const double ms = MsSince(start);
  Report(st ? fmt::format("ok {:.1f}", ms) : fmt::format("failed {:.1f} {}", ms, st.error().message()));
  return st ? 0 : 1;
}

// The default file made by a program's start, up to staggerUs after the parent says go (a byte
// on stdin), so that starts also come while another is making the file.
int RoleStart(const std::string& path, int staggerUs) {
  auto svc = config::NewAppConfigService(path);
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  const int delay = std::uniform_int_distribution<int>(0, std::max(0, staggerUs))(rng);
  char c;
  (void)!::read(STDIN_FILENO, &c, 1);
  std::this_thread::sleep_for(std::chrono::microseconds(delay));
  auto rate = svc->GetSampleRate();
  Report(rate ? "ok" : "failed " + rate.error().message());
  return rate ? 0 : 1;
}

// Adds collections for ms milliseconds after go, reporting each one that was saved.
int RoleChanger(const std::string& path, int ms) {
  auto svc = collection::NewCollectionService(path);
  char c;
  (void)!::read(STDIN_FILENO, &c, 1);
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (int k = 0; Clock::now() < end; ++k) {
    Collection col;
    col.ID = fmt::format("changer-{}", k);
    col.Name = col.ID;
    if (svc->CreateCollection(col)) Report(col.ID);
  }
  return 0;
}

// ---- scenarios ----

struct Options {
  std::string base;
  int runs;
  int changes;
  bool atomic;
  int waiters = 1;
};

// The writer started on a fresh round and busy with its changes.
struct BusyWriter {
  Round round;
  Child writer;
  BusyWriter(const Options& o)
      : round(o.base, !o.atomic),
        writer(Self(), {"role-writer", round.path, std::to_string(o.changes), "w", "0"}, {"LOG_LEVEL=error"}) {
    (void)writer.ReadLine();  // "busy"
    // Well into its changes, so that the second program meets it at work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

int Turns(const Options& o) {
  int ok = 0, within = 0;
  std::vector<double> times, lasts, writerChange;
  for (int run = 0; run < o.runs; ++run) {
    BusyWriter w(o);
    std::vector<std::unique_ptr<Child>> others;
    for (int i = 0; i < o.waiters; ++i) {
      others.push_back(std::make_unique<Child>(Self(), std::vector<std::string>{"role-one", w.round.path,
                                                                                fmt::format("other-{}", i)},
                                               std::vector<std::string>{"LOG_LEVEL=error"}));
    }
    std::string lines;
    double last = 0;
    for (auto& other : others) {
      auto line = other->ReadLine().value_or("failed 0 no report");
      other->Wait();
      double ms = 0;
      std::sscanf(line.c_str(), "%*s %lf", &ms);
      const bool good = line.starts_with("ok");
      ok += good;
      within += good && ms <= 1000;
      times.push_back(ms);
      last = std::max(last, ms);
      lines += (lines.empty() ? "" : ", ") + line;
    }
    lasts.push_back(last);
    auto done = w.writer.ReadLine().value_or("done -1 0");
    double change = 0;
    std::sscanf(done.c_str(), "done %*d %lf", &change);
    writerChange.push_back(change);
    w.writer.Wait();
    std::printf("run %2d: %s\n", run + 1, lines.c_str());
    std::fflush(stdout);
  }
  const int all = o.runs * o.waiters;
  std::printf("turns (%s, %d changes, %d other program%s): %d of %d succeeded, %d of %d within 1 s; median %.0f ms, "
              "max %.0f ms; the last of a run: median %.0f ms; one change of the writer: median %.1f ms\n",
              o.atomic ? "atomic" : "in place", o.changes, o.waiters, o.waiters == 1 ? "" : "s", ok, all, within, all,
              Median(times), Max(times), Median(lasts), Median(writerChange));
  return 0;
}

int List(const Options& o, const std::string& binary) {
  int ok = 0;
  std::vector<double> times;
  for (int run = 0; run < o.runs; ++run) {
    BusyWriter w(o);
    const std::string out = w.round.dir + "/list.out";
    const auto start = Clock::now();
    Child list(binary, {"-configPath", w.round.path, "list"}, {"LOG_LEVEL=error"}, out);
    list.Wait();
    const double ms = MsSince(start);
    std::string text;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    const bool good = text.find("Available collections:") != std::string::npos;
    ok += good;
    times.push_back(ms);
    std::string first = text.substr(0, text.find('\n'));
    std::printf("run %2d: %s in %.0f ms%s%s\n", run + 1, good ? "listed" : "failed", ms, good ? "" : ": ",
                good ? "" : first.c_str());
    std::fflush(stdout);
  }
  std::printf("list beside a writer (%s): %d of %d listed; median %.0f ms, max %.0f ms\n",
              o.atomic ? "atomic" : "in place", ok, o.runs, Median(times), Max(times));
  return 0;
}

bool WindowShown() {
  return std::system("xdotool search --onlyvisible --name 'Quenlark Soundboard' >/dev/null 2>&1") == 0;
}

int Window(const Options& o, const std::string& binary, double seconds) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "window: run inside an X session: scripts/x11-session -- %s window ...\n", Self().c_str());
    return 2;
  }
  int shown = 0;
  std::vector<double> times;
  for (int run = 0; run < o.runs; ++run) {
    BusyWriter w(o);
    const std::string log = w.round.dir + "/program.log";
    const auto start = Clock::now();
    Child program(binary, {"-configPath", w.round.path},
                  {"QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy", "LOG_LEVEL=info"}, log);
    std::string outcome = "no window";
    for (;;) {
      if (WindowShown()) {
        outcome = "window";
        break;
      }
      if (auto status = program.Ended()) {
        outcome = fmt::format("ended with status {} and no window", *status);
        break;
      }
      if (MsSince(start) > seconds * 1000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double ms = MsSince(start);
    if (outcome == "window") {
      ++shown;
      times.push_back(ms);
    }
    program.Signal(SIGTERM);
    for (int i = 0; i < 50 && !program.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("run %2d: %s after %.1f s\n", run + 1, outcome.c_str(), ms / 1000);
    if (outcome != "window") {
      std::string cmd = fmt::format("grep -i -m3 'lock\\|in use\\|error' '{}' | cut -c1-300", log);
      (void)std::system(cmd.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("window beside a writer (%s): %d of %d starts showed the main window; median %.1f s\n",
              o.atomic ? "atomic" : "in place", shown, o.runs, Median(times) / 1000);
  return 0;
}

// Three starts with no file (and no folder) while a fourth program keeps adding collections.
int Create(const std::string& base, int rounds, int staggerMs) {
  int lost = 0, roundsLosing = 0, saved = 0, failedStarts = 0;
  for (int r = 0; r < rounds; ++r) {
    Round round(base, false, false);
    const std::string path = round.dir + "/Quenlark/config.json";
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return 1;
    // Each child reads its go byte from the pipe on its standard input.
    std::vector<std::unique_ptr<Child>> kids;
    {
      int saved0 = ::dup(STDIN_FILENO);
      ::dup2(go[0], STDIN_FILENO);
      kids.push_back(std::make_unique<Child>(Self(), std::vector<std::string>{"role-changer", path, "400"},
                                             std::vector<std::string>{"LOG_LEVEL=error"}));
      for (int i = 0; i < 3; ++i) {
        kids.push_back(std::make_unique<Child>(Self(),
                                               std::vector<std::string>{"role-start", path, std::to_string(staggerMs * 1000)},
                                               std::vector<std::string>{"LOG_LEVEL=error"}));
      }
      ::dup2(saved0, STDIN_FILENO);
      ::close(saved0);
    }
    ::close(go[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // all of them waiting
    (void)!::write(go[1], "gggg", 4);
    ::close(go[1]);
    std::vector<std::string> made;
    while (auto line = kids[0]->ReadLine()) made.push_back(*line);
    for (std::size_t i = 1; i < kids.size(); ++i) {
      auto line = kids[i]->ReadLine().value_or("failed: no report");
      if (line != "ok") {
        ++failedStarts;
        std::printf("round %d: a start %s\n", r + 1, line.c_str());
      }
    }
    for (auto& k : kids) k->Wait();
    auto fs = config::NewFileSystem();
    auto cfg = collection::LoadCollectionConfig(path, *fs);
    std::set<std::string> present;
    if (cfg) {
      for (const auto& c : cfg->Collections) present.insert(c.ID);
    }
    int lostHere = 0;
    for (const auto& id : made) lostHere += present.count(id) == 0;
    saved += static_cast<int>(made.size());
    lost += lostHere;
    roundsLosing += lostHere > 0;
    if (lostHere > 0) std::printf("round %d: %d of %d saved changes lost\n", r + 1, lostHere, static_cast<int>(made.size()));
  }
  std::printf("create: %d rounds, %d changes saved by the fourth program, %d lost (in %d rounds); %d starts failed\n",
              rounds, saved, lost, roundsLosing, failedStarts);
  return 0;
}

#ifdef QUENLARK_HAS_UI
// The editor's collection save, again and again, while another program adds sounds to the same
// collection. A save must never take away a sound that the file held when it was made.
int Editor(const std::string& base, int rounds, int sounds, int pauseMs, const std::vector<bool>& paths) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto app = ui::toolkit::NewApplication("com.quenlark.bench.contention");
  for (const bool atomic : paths) {
    int lostTotal = 0, roundsLosing = 0, saves = 0, failedSaves = 0;
    for (int r = 0; r < rounds; ++r) {
      Round round(base, !atomic);
      std::shared_ptr<collection::CollectionService> svc = collection::NewCollectionService(round.path);
      auto editor = ui::collection_editor::NewCollectionEditor(app, svc);
      editor->SetUseLoadingDelay(false);
      if (!editor->Initialize()) return 1;
      editor->GetHeader()->SetSelectedCollection("Collection t");
      Child adder(Self(), {"role-writer", round.path, std::to_string(sounds), "t", std::to_string(pauseMs)},
                  {"LOG_LEVEL=error"});
      (void)adder.ReadLine();  // busy
      auto* form = editor->EditCollectionForm();
      for (int k = 0; !adder.Ended(); ++k) {
        // A user renaming the collection and pressing Save.
        form->NameEntry()->setText(QString::fromStdString(fmt::format("Collection t {}", k % 2)));
        QApplication::processEvents();
        config::Collection edited = form->EditedCollection();
        ++saves;
        if (!form->OnSave(edited)) ++failedSaves;
        QApplication::processEvents();
      }
      adder.Wait();
      auto stored = svc->GetSounds("t");
      int present = 0;
      if (stored) {
        for (const auto& s : *stored) present += s.ID.starts_with("t-");
      }
      const int lost = sounds - present;
      lostTotal += lost;
      roundsLosing += lost > 0;
      std::printf("%s round %2d: %d of %d sounds lost\n", atomic ? "atomic" : "in place", r + 1, lost, sounds);
      std::fflush(stdout);
    }
    std::printf("editor (%s): %d rounds of %d sounds added beside %d collection saves (%d failed): %d sounds lost "
                "(in %d rounds)\n",
                atomic ? "atomic" : "in place", rounds, sounds, saves, failedSaves, lostTotal, roundsLosing);
  }
  return 0;
}
#endif

int Usage() {
  std::fprintf(stderr,
               "usage: config_contention turns|list|window|editor|create [--runs N] [--changes N] [--atomic] [--waiters W] "
               "[--binary PATH] [--rounds N] [--sounds N] [--pause-ms P] [--stagger-ms S] [--in-place] [--seconds S] "
               "[--dir FOLDER]\n");
  return 2;
}

}  // namespace
}  // namespace quenlark::bench

int main(int argc, char** argv) {
  using namespace quenlark::bench;
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (what == "role-writer" && args.size() == 4) {
    return RoleWriter(args[0], std::stoi(args[1]), args[2], std::stoi(args[3]));
  }
  if (what == "role-one" && args.size() == 2) return RoleOne(args[0], args[1]);
  if (what == "role-start" && args.size() == 2) return RoleStart(args[0], std::stoi(args[1]));
  if (what == "role-changer" && args.size() == 2) return RoleChanger(args[0], std::stoi(args[1]));

  ::setenv("LOG_LEVEL", "error", 0);
  const char* tmp = std::getenv("TMPDIR");
  Options o{Arg(args, "--dir", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::stoi(Arg(args, "--runs", "20")),
            std::stoi(Arg(args, "--changes", "300")), Flag(args, "--atomic"), std::stoi(Arg(args, "--waiters", "1"))};
  const std::string binary = Arg(args, "--binary", "");
  if (what == "turns") return Turns(o);
  if (what == "list" && !binary.empty()) return List(o, binary);
  if (what == "window" && !binary.empty()) {
    if (!Flag(args, "--runs")) o.runs = 10;
    return Window(o, binary, std::stod(Arg(args, "--seconds", "30")));
  }
  if (what == "create") {
    return Create(o.base, std::stoi(Arg(args, "--rounds", "100")), std::stoi(Arg(args, "--stagger-ms", "0")));
  }
#ifdef QUENLARK_HAS_UI
  if (what == "editor") {
    std::vector<bool> paths;
    if (!Flag(args, "--in-place")) paths.push_back(true);
    if (!Flag(args, "--atomic")) paths.push_back(false);
    return Editor(o.base, std::stoi(Arg(args, "--rounds", "20")), std::stoi(Arg(args, "--sounds", "300")),
                  std::stoi(Arg(args, "--pause-ms", "0")), paths);
  }
#endif
  return Usage();
}
