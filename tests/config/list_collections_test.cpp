// The list command as users run it: the built program with its flags.

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config_service.h"
#include "config/file_system.h"
#include "support/fifo.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/torn_write.h"

namespace quenlark::config {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace quenlark::test_support;

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs the program with args and the current environment changed by env (an empty value unsets).
RunResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> changes;
  for (const auto& [k, v] : env) changes.push_back(v.empty() ? k : k + "=" + v);
  const ProcessResult p = RunProcess(std::string(QUENLARK_BINARY_DIR) + "/quenlark", args, EnvironmentWith(changes));
  return {p.exited ? p.exitCode : 128 + p.signal, p.out, p.err};
}

class ListCommandTest : public ::testing::Test {
 protected:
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

TEST_F(ListCommandTest, APipeAsTheConfigurationFailsWithoutWaiting) {
  const std::string f = home / "cfg.json";
  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  RunResult r = WithoutWaitingOn(f, [&] { return RunProgram({"-configPath", f, "list"}, env); });
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, EndsWith("Error loading configuration: failed to load config: failed to read config file: " + f +
                              " is not a regular file"));
}

TEST_F(ListCommandTest, DefaultLocationIsNamedAndNeverCreated) {
  RunResult missing = RunProgram({"list"}, env);
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(missing.out, EndsWith("Error loading configuration: failed to load config: failed to read config "
                                    "file: open " + defaultPath() + ": No such file or directory"));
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

// A save killed while it overwrote the file left it torn, here in a way that still parses. The
// command writes nothing, so it lists what the file holds and says that a repair is pending;
// the next start puts the old text back, in place.
TEST_F(ListCommandTest, ATornFileIsListedAsItIsWithTheRepairPending) {
  const std::string f = home / "cfg.json";
  // Alike but for the name and their lengths, so that the copy of the old text and what the
  // new one adds to it fit under the limit that the overwrite runs into.
  const std::string old = R"({"collections": [{"id": "1", "name": "Old"}]})" + std::string(15000, ' ');
  const std::string longer = R"({"collections": [{"id": "1", "name": "New"}]})" + std::string(30000, ' ');
  WriteText(f, old);
  std::filesystem::create_hard_link(f, home / "second-link.json");
  const int sig = RunKilledPastFileSize(20000, [&] { (void)NewFileSystem()->WriteFile(f, longer); });
  ASSERT_EQ(sig, SIGXFSZ);
  if (ReadText(f) == old) GTEST_SKIP() << "this file system refuses to reserve room past the limit, so nothing tears";
  const std::string torn = ReadText(f);
  ASSERT_EQ(torn, longer.substr(0, 20000));
  auto names = [&] {
    std::vector<std::string> all;
    for (auto& e : std::filesystem::directory_iterator(home.path())) all.push_back(e.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = names();
  // The file, its second link, the copy of the old text and what the new one adds to it.
  ASSERT_EQ(before.size(), 4u);
  const std::string copy = home / before[0];
  ASSERT_EQ(ReadText(copy), old);

  RunResult r = RunProgram({"-configPath", f, "list"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, EndsWith("Available collections:\n  - New\n"));
  EXPECT_THAT(r.out, HasSubstr("An interrupted save left the file damaged; the next start or change restores it "
                               "from its copy\" filePath=" + f + " copyPath=" + copy));
  EXPECT_EQ(ReadText(f), torn);
  EXPECT_EQ(names(), before);

  auto rate = NewAppConfigService(f)->GetSampleRate();
  ASSERT_TRUE(rate) << rate.error().message();
  EXPECT_EQ(ReadText(f), old);
  EXPECT_EQ(ReadText(home / "second-link.json"), old);
  EXPECT_THAT(names(), ::testing::ElementsAre("cfg.json", "second-link.json"));
}

}  // namespace
}  // namespace quenlark::config
