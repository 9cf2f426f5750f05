// The list command as users run it: the built program with its flags.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/temp_dir.h"

// Starts the built program as a child process and checks what its list command prints, how it
// exits and what it leaves on disk. A test picks paths inside the fixture's temporary folder,
// hands its arguments and the fixture's env map to RunProgram, and compares the captured standard
// output with the wanted ending or fragment. RunProgram builds the environment and argument
// arrays, spawns the child, drains both of its output streams and only then collects its status.
// The env map keeps the child away from the user's real settings, so a test that needs another
// variable changes that map.
extern char** environ;

namespace quenlark::config {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using quenlark::testing::Exists;
using quenlark::testing::ReadText;
using quenlark::testing::TempDir;
using quenlark::testing::WriteText;

struct RunResult {
  // Stays -1 when the child could not be started. A normal exit gives its exit code, a death by
  // signal 128 plus the signal number, so SIGKILL (9) reads as 137.
  int status = -1;
  std::string out, err;
};

// Runs the program with args and the current environment changed by env (an empty value unsets).
RunResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStrings;
  // Inherited variables that env names are dropped here whatever their new value is. The next loop
  // can then add the non-empty ones without duplicates, and an empty value simply leaves the
  // variable out.
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    if (!env.contains(key)) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) envStrings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // The array holds pointers into the strings of envStrings, so that vector must not grow or
  // change between here and the spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = std::string(QUENLARK_BINARY_DIR) + "/quenlark";
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipes are close-on-exec, but the copies that dup2 puts on descriptors 1 and 2 are not, so
  // the child keeps just those. The parent must close its own write ends after the spawn, or its
  // reads would never reach end of file.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  RunResult r;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  // The two streams are polled together, because a child blocked on one full pipe would never
  // finish the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (rc == 0 && open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed write end may be reported as POLLHUP without POLLIN; the read is still needed
      // then, to fetch remaining bytes or see end of file.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll skips negative descriptors, so a finished stream drops out while the other goes on.
        // The real descriptor is still in its pipe array for the close below.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (rc == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

class ListCommandTest : public ::testing::Test {
 protected:
  // Must be declared before env, whose initializer reads home.path().
  TempDir home;
  // HOME and XDG_CONFIG_HOME point into the temporary folder, so nothing real is touched.
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}, {"LOG_TO_FILE", ""}};
  std::string defaultPath() const {
#ifdef __APPLE__
    return home / "Library/Application Support/Quenlark/config.json";
#else
    return home / ".config/Quenlark/config.json";
#endif
  }
};

// Even the failing cases expect status 0 and their message on standard output. The cases share one
// path, so each starts by removing the file of the one before; remove does not throw when there is
// none.
TEST_F(ListCommandTest, ExplicitPathOutputs) {
  const std::string f = home / "cfg.json";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string want;
  };
  const Case cases[] = {
      {"missing", std::nullopt,
       "Error loading configuration: failed to load config: failed to read config file: open " + f +
           ": No such file or directory"},
      {"empty", "",
       "Error loading configuration: failed to load config: failed to parse config JSON: unexpected end of JSON input"},
      {"malformed", R"({"collections": [{"name": 5}]})",
       "Error loading configuration: failed to load config: failed to parse config JSON: json: cannot unmarshal "
       "number into field collections[0].name of type string"},
      {"no collections", R"({"audio": {"sampleRate": 44100}, "collections": []})",
       "No collections found in configuration file: " + f},
      {"filled", R"({"collections": [{"id": "1", "name": "Drums"}, {"id": "2", "name": ""}, {"name": "Fx & co"}]})",
       "Available collections:\n  - Drums\n  - \n  - Fx & co\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(f);
    if (c.content) WriteText(f, *c.content);
    RunResult r = RunProgram({"-configPath", f, "list"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, EndsWith(c.want));
    if (c.content) {
      EXPECT_EQ(ReadText(f), *c.content);
    } else {
      EXPECT_FALSE(Exists(f));
    }
  }
}

// Opening a pipe for reading normally blocks until a writer appears, and this one has none. The
// helper turns such a wait into a reported failure instead of a hung test.
TEST_F(ListCommandTest, APipeAsTheConfigurationFailsWithoutWaiting) {
  const std::string f = home / "cfg.json";
  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  RunResult r = quenlark::testing::WithoutWaitingOn(f, [&] { return RunProgram({"-configPath", f, "list"}, env); });
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, EndsWith("Error loading configuration: failed to load config: failed to read config file: " + f +
                              " is not a regular file"));
}

TEST_F(ListCommandTest, DefaultLocationIsNamedAndNeverCreated) {
  RunResult missing = RunProgram({"list"}, env);
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(missing.out, EndsWith("Error loading configuration: failed to load config: failed to read config "
                                    "file: open " + defaultPath() + ": No such file or directory"));
  // The parent folder is checked, not just the file, so a run that creates an empty folder fails
  // too.
  EXPECT_FALSE(Exists(std::filesystem::path(defaultPath()).parent_path().string()));

  std::filesystem::create_directories(std::filesystem::path(defaultPath()).parent_path().string());
  WriteText(defaultPath(), R"({"collections": []})");
  RunResult empty = RunProgram({"list"}, env);
  EXPECT_THAT(empty.out, EndsWith("No collections found in configuration file: " + defaultPath()));
}

TEST_F(ListCommandTest, XdgConfigHomeIsHonoured) {
#ifdef __APPLE__
  GTEST_SKIP() << "Linux layout only";
#endif
  env["XDG_CONFIG_HOME"] = home / "xdg";
  RunResult r = RunProgram({"list"}, env);
  EXPECT_THAT(r.out, HasSubstr("open " + (home / "xdg/Quenlark/config.json") + ": No such file or directory"));
  EXPECT_FALSE(Exists(home / "xdg"));
}

}  // namespace
}  // namespace quenlark::config
