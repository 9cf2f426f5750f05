// The built program's command line: output, standard error and exit status per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "logger/record_parser.h"

namespace quenlark::testing {
namespace {

namespace fs = std::filesystem;
using namespace quenlark::test_support;

const std::string kQuenlark = QUENLARK_BINARY_DIR "/quenlark";
// Spelled out rather than built from version.h, so a change of the program's version must be
// repeated here and in the "version-short" case.
const std::string kVersionLine = "Quenlark version: 0.1.16-dev-test";

// GoogleTest builds a new fixture for every test, so no test sees files that another one's program
// run left behind.
class Cli : public ::testing::Test {
 protected:
  // Runs in the temporary folder, which is also the home folder.
  ProcessResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // Pointing HOME at the temporary folder keeps the runs away from the real user's configuration
    // and lets a test predict the default path.
    env.push_back("HOME=" + dir_.string());
    return RunProcess(kQuenlark, args, env, dir_);
  }

  test_support::TempDir tmp_;
  // Initialized from tmp_, so it must stay declared after it.
  fs::path dir_{tmp_.path()};
};

// Takes the message from the third field, after time and level. A line that does not parse becomes
// a visible marker instead of being dropped, so stray output makes a comparison fail and shows
// itself.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto r = ParseTextRecord(line);
    out.push_back(r ? (*r)[2].second : "<not a record: " + line + ">");
  }
  return out;
}

std::string Usage() {
  return "Usage of " + kQuenlark +
         ":\n  -configPath string\n    \tThe config path to use\n  -theme string\n    \tThe theme to use\n";
}

// Searches the records with this message in order and returns the first value found under the key.
// The "<missing>" result keeps an absent attribute apart from one that is present but empty, which
// the flag cases expect.
std::string Attr(const std::vector<std::string>& lines, const std::string& msg, const std::string& key) {
  for (const auto& line : lines) {
    auto r = ParseTextRecord(line);
    if (!r || (*r)[2].second != msg) continue;
    for (const auto& [k, v] : *r) {
      if (k == key) return v;
    }
  }
  return "<missing>";
}

// The whole text must be exactly one stamped line with its newline. The message goes into the
// pattern unescaped, so pass only text without regular expression characters.
bool PlainLine(const std::string& err, const std::string& message) {
  return std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + message + "\n"));
}

TEST_F(Cli, VersionCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"version"}, kVersionLine},
      {{"version-short"}, "0.1.16-dev-test"},
      {{"-theme", "dark", "version"}, kVersionLine},  // -theme changes nothing here
      {{"--", "version"}, kVersionLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult r = Run(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out);
    // Must stop the test on failure, because the lines are indexed below. Two start records come
    // before the command's own line.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(Messages({lines[0], lines[1]}), (std::vector<std::string>{"Logger initialized", "Starting Quenlark"}));
    EXPECT_EQ(lines[2], c.line);
    EXPECT_TRUE(r.out.ends_with(c.line + "\n"));
  }
}

// Plain-logger lines without their date-and-time prefix.
std::vector<std::string> PlainMessages(const std::string& err) {
  // The prefix is 10 characters of date, a space, 8 of time and a space, 20 in all. Shorter lines
  // are kept whole so that they still show up in a comparison.
  std::vector<std::string> out;
  for (const auto& line : Lines(err)) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

TEST_F(Cli, NoCommandRunsTheApplication) {
  // A configuration path without a file ends the start-up before any window opens.
  std::string missing = (dir_ / "missing.json").string();
  ProcessResult none = Run({"-configPath", missing});
  ProcessResult explicitly = Run({"-configPath", missing, "run_application"});
  for (const ProcessResult* r : {&none, &explicitly}) {
    EXPECT_TRUE(r->exited);
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->err.find("Invalid command"), std::string::npos);
  }
  // The two runs happen at different moments, so they are compared by message, without the time
  // stamps.
  EXPECT_EQ(Messages(Lines(none.out)), Messages(Lines(explicitly.out)));
  EXPECT_EQ(PlainMessages(none.err), PlainMessages(explicitly.err));
  bool endedEarly = PlainMessages(none.err) == std::vector<std::string>{"Config file does not exist: " + missing};
  bool notBuilt = Messages(Lines(none.out)).back() == "Windowed application is not part of this build";
  // Either ending is accepted: a build with the window stops at the absent configuration file, one
  // without it says so in its last record.
  EXPECT_TRUE(endedEarly || notBuilt) << none.out << none.err;
}

TEST_F(Cli, UnknownCommandWordsAreInvalid) {
  // An unknown command still exits with status 0, unlike a flag error; the message on standard
  // error is what tells. "VERSION" and "Version" show that commands are matched by exact case.
  for (const std::string word : {"VERSION", "Version", "foo", "-", "list2"}) {
    SCOPED_TRACE(word);
    ProcessResult r = Run({word});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(PlainLine(r.err, "Invalid command: " + word)) << r.err;
    EXPECT_EQ(r.out.find(kVersionLine), std::string::npos);
  }
  // After "--" a flag-like word is the command.
  ProcessResult r = Run({"--", "-theme", "dark"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(PlainLine(r.err, "Invalid command: -theme")) << r.err;
}

TEST_F(Cli, HelpAndFlagErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // the line before the usage; empty for help
  };
  // Help exits with 0 and a flag error with 2. Both put the usage on standard error, and a command
  // word later on the line is not run.
  const std::vector<Case> cases = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help", "version"}, 0, ""},
      {{"-x", "version"}, 2, "flag provided but not defined: -x"},
      {{"--undefined=1"}, 2, "flag provided but not defined: -undefined"},
      {{"-theme"}, 2, "flag needs an argument: -theme"},
      {{"-theme", "dark", "-configPath"}, 2, "flag needs an argument: -configPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = Run(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.error.empty() ? Usage() : c.error + "\n" + Usage());
    EXPECT_EQ(r.out.find(kVersionLine), std::string::npos) << "no command runs";
  }
}

TEST_F(Cli, ParametersRecordShowsTheParsedFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string theme;
    std::string configPath;
  };
  // The last of several uses of a flag wins, so a, b, light gives "light". The value "dark mode"
  // checks that a space survives the trip through the text record.
  const std::vector<Case> cases = {
      {{"version"}, "", ""},
      {{"-theme", "a", "--theme=b", "-theme", "light", "version"}, "light", ""},
      {{"-configPath=/tmp/x.json", "-theme", "dark mode", "version"}, "dark mode", "/tmp/x.json"},
      // Flags after the command are words of the command, not flags.
      {{"list", "-configPath", "x"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The uppercase JSON is echoed as given, and the records are read here with the text parser,
    // unlike the run with lowercase json further down.
    ProcessResult r = Run(c.args, {"LOG_LEVEL=debug", "LOG_FORMAT=JSON"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Lines(r.out);
    std::vector<std::string> msgs = Messages(lines);
    // Guards the copy of the first five messages, which would otherwise read past the end.
    ASSERT_GE(msgs.size(), 5u) << r.out;
    EXPECT_EQ(std::vector<std::string>(msgs.begin(), msgs.begin() + 5),
              (std::vector<std::string>{"Logger initialized", "Starting Quenlark", "Debug mode is enabled",
                                        "Log format: JSON", "Parameters:"}));
    EXPECT_EQ(Attr(lines, "Parameters:", "theme"), c.theme);
    EXPECT_EQ(Attr(lines, "Parameters:", "configPath"), c.configPath);
  }
}

TEST_F(Cli, ListWithFlagAfterTheCommandReadsTheDefaultFile) {
  ProcessResult r = Run({"list", "-configPath", "x"});
  EXPECT_EQ(r.exitCode, 0);
  // Run sets HOME to the temporary folder, so the default path lies below it. The load error must
  // name this path, which proves that "x" was not taken as the configuration, and reading must
  // create neither file.
  fs::path defaultFile = dir_ / ".config" / "Quenlark" / "config.json";
  EXPECT_NE(r.out.find("Error loading configuration: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(defaultFile.string()), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(defaultFile));
}

TEST_F(Cli, UnknownExampleNamesAreInvalid) {
  // Names match exactly: the same name in another case is not an example.
  for (const std::string name : {"GRID_WARP", "no_such_example"}) {
    SCOPED_TRACE(name);
    ProcessResult r = Run({"example", name, "extra"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    // The split lines have lost their newline, and PlainLine requires one, so it is put back.
    EXPECT_TRUE(PlainLine(lines[0] + "\n", "Running example: " + name));
    EXPECT_TRUE(PlainLine(lines[1] + "\n", "Invalid example: " + name));
  }

  ProcessResult none = Run({"example"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(Lines(none.err).size(), 1u) << none.err;
  EXPECT_EQ(none.err.find("Running example"), std::string::npos);
}

TEST_F(Cli, JsonRecordsPutTimeLevelAndMessageFirst) {
  ProcessResult r = Run({"version"}, {"LOG_FORMAT=json", "LOG_LEVEL=debug"});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.back(), kVersionLine);
  // The last line is the command's own plain output and would not parse as JSON.
  lines.pop_back();
  for (const auto& line : lines) {
    // ordered_json keeps the keys in written order, where the plain json type would sort them. The
    // last argument turns exceptions off, so a bad line comes back as discarded.
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    auto it = j.begin();
    EXPECT_EQ((it++).key(), "time");
    EXPECT_EQ((it++).key(), "level");
    EXPECT_EQ((it++).key(), "msg");
  }
  // At debug level the fourth record names the format, after the two start records and the debug
  // notice.
  EXPECT_EQ(nlohmann::json::parse(lines[3])["msg"], "Log format: json");
}

TEST_F(Cli, WarnLevelHidesTheStartRecords) {
  ProcessResult r = Run({"version"}, {"LOG_LEVEL=warn"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kVersionLine + "\n");
}

TEST_F(Cli, FileLoggingCreatesBothLogFilesInTheWorkingFolder) {
  ProcessResult r = Run({"version"}, {"LOG_TO_FILE=TRUE"});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) names.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorted, the ".error.log" name comes first because "e" precedes
  // "l".
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(names[0], m, std::regex(R"(app-(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)\.error\.log)")))
      << names[0];
  // Both names must carry the same time stamp, captured from the first one.
  EXPECT_EQ(names[1], "app-" + m[1].str() + ".log");

  std::ifstream in(dir_ / "logs" / names[1]);
  std::stringstream content;
  content << in.rdbuf();
  // The log file holds the records, not the command's own output.
  EXPECT_EQ(content.str() + kVersionLine + "\n", r.out);
  EXPECT_EQ(Attr(Lines(r.out), "Logger initialized", "logFile"), "logs/" + names[1]);
  EXPECT_EQ(Attr(Lines(r.out), "Logger initialized", "errorLogFile"), "logs/" + names[0]);
}

}  // namespace
}  // namespace quenlark::testing
