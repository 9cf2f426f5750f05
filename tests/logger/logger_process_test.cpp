// The logger as a process sees it: settings from the environment, outputs, log files, the
// fault guard. Each case runs the probe program in a fresh folder with a clean environment.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "logger/record_parser.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace quenlark::testing {
namespace {

namespace fs = std::filesystem;
using namespace quenlark::test_support;

// The macro must come from the build as a string: it is the program path given to RunProcess.
const std::string kProbe = LOGGER_PROBE;

// Reads in binary so that the result can be compared byte for byte with captured output. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first value stored under the key. The marker for an absent key makes a failed
// comparison explain itself, and std::stoi throws on it.
std::string Field(const TextRecord& r, const std::string& key) {
  for (const auto& [k, v] : r) {
    if (k == key) return v;
  }
  return "<missing>";
}

// The messages of the text records in out, in order; fails on any malformed line.
std::vector<std::string> Messages(const std::string& out) {
  std::vector<std::string> msgs;
  for (const auto& line : Lines(out)) {
    auto r = ParseTextRecord(line);
    // A fatal assertion needs a function returning void, so a bad line is noted as a failure and
    // skipped. The result is then shorter than the output.
    EXPECT_TRUE(r) << "malformed record: " << line;
    if (r) msgs.push_back((*r)[2].second);
  }
  return msgs;
}

// File names "app-<stamp>.log" for the local times from now to a few seconds ahead.
std::vector<std::string> UpcomingStamps(int seconds) {
  std::vector<std::string> stamps;
  // The probe picks its stamp when it starts, a little after this call, so a test that prepares
  // files has to cover several seconds. The range includes both ends: 5 gives six stamps.
  std::time_t now = std::time(nullptr);
  for (int i = 0; i <= seconds; ++i) {
    std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
    // Just the stamp is stored; callers add the app- prefix and the ending.
    stamps.push_back(buf);
  }
  return stamps;
}

TEST(LoggerProcess, LevelFromEnvironment) {
  const std::vector<std::string> all = {"Logger initialized", "debug record", "info record", "warn record",
                                        "error record"};
  // The start-up message is itself logged at info level, which is why it is missing from the two
  // stricter lists below.
  const std::vector<std::string> info = {"Logger initialized", "info record", "warn record", "error record"};
  const std::vector<std::string> warn = {"warn record", "error record"};
  const std::vector<std::string> error = {"error record"};
  struct Case {
    std::optional<std::string> level;
    std::vector<std::string> expected;
  };
  // Case is ignored but blanks are not stripped, so " debug" counts as unknown and falls back to
  // info, as do an unset, an empty and an unrecognised value.
  const std::vector<Case> cases = {
      {std::nullopt, info}, {"", info},       {"info", info},    {"trace", info},   {" debug", info},
      {"debug", all},       {"DEBUG", all},   {"Debug", all},    {"warn", warn},    {"warning", warn},
      {"WARNING", warn},    {"error", error}, {"ERROR", error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level.value_or("<unset>"));
    TempDir dir;
    std::vector<std::string> env;
    if (c.level) env.push_back("LOG_LEVEL=" + *c.level);
    ProcessResult r = RunProcess(kProbe, {"records"}, env, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Messages(r.out), c.expected);
    EXPECT_EQ(r.err, "") << "without file logging nothing reaches standard error";
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "logs"));
  }
}

TEST(LoggerProcess, TextRecordsCarryTypedAttributes) {
  ProcessResult r = RunProcess(kProbe, {"records"});
  std::vector<std::string> lines = Lines(r.out);
  // The default level drops the debug record, which leaves the start-up record, info, warn and
  // error at indexes 0 to 3.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  std::regex head(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d level=INFO msg="info record" )");
  EXPECT_TRUE(std::regex_search(lines[1], head)) << lines[1];
  // One search for the whole run of attributes also checks their order; the 1500 milliseconds
  // appear as 1.5s.
  EXPECT_NE(lines[1].find(R"( text="two words" ratio=0.5 ok=true wait=1.5s)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find(R"(level=ERROR msg="error record" error=boom)"), std::string::npos) << lines[3];
}

TEST(LoggerProcess, OnlyLowerCaseJsonGivesJsonRecords) {
  struct Case {
    std::string format;
    bool json;
  };
  for (const Case& c : std::vector<Case>{{"json", true}, {"JSON", false}, {"Json", false}, {"text", false}, {"", false}}) {
    SCOPED_TRACE(c.format);
    ProcessResult r = RunProcess(kProbe, {"records"}, {"LOG_FORMAT=" + c.format});
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (const auto& line : lines) {
      if (!c.json) {
        EXPECT_TRUE(ParseTextRecord(line)) << line;
        continue;
      }
      // ordered_json keeps keys as written. Plain json would sort them by name, putting level
      // before time, and the position checks below would fail.
      auto j = nlohmann::ordered_json::parse(line);
      std::vector<std::string> keys;
      for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
      ASSERT_GE(keys.size(), 3u);
      EXPECT_EQ(keys[0], "time");
      EXPECT_EQ(keys[1], "level");
      EXPECT_EQ(keys[2], "msg");
      EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(),
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?[+-]\d\d:\d\d)")));
      if (j["msg"] == "info record") {
        EXPECT_EQ(j["text"], "two words");
        EXPECT_EQ(j["ratio"], 0.5);
        EXPECT_EQ(j["ok"], true);
        // Durations are nanosecond counts in JSON: 1500 ms is 1500000000.
        EXPECT_EQ(j["wait"], 1500000000);
      }
    }
  }
}

// These values leave file logging off without any complaint; the next test shows that "true" turns
// it on in any of three spellings.
TEST(LoggerProcess, FileLoggingNeedsExactlyTrue) {
  for (const std::string value : {"1", "yes", "on", ""}) {
    TempDir dir;
    ProcessResult r = RunProcess(kProbe, {"records"}, {"LOG_TO_FILE=" + value}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "logs")) << value;
    EXPECT_EQ(r.err, "");
  }
}

TEST(LoggerProcess, FileLoggingWritesBothFilesAndErrorsToStandardError) {
  for (const std::string value : {"true", "TRUE", "True"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    // Files of the same names from an earlier run are emptied, not appended to.
    fs::create_directory(fs::path(dir.path()) / "logs");
    // The second in which the probe starts is not known beforehand, so old files are laid out for
    // each candidate. If the probe appended, the whole-file comparisons below would find the old
    // lines.
    for (const auto& stamp : UpcomingStamps(5)) {
      std::ofstream(fs::path(dir.path()) / "logs" / ("app-" + stamp + ".log")) << "old main\n";
      std::ofstream(fs::path(dir.path()) / "logs" / ("app-" + stamp + ".error.log")) << "old error\n";
    }
    ProcessResult r = RunProcess(kProbe, {"records"}, {"LOG_TO_FILE=" + value}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    auto init = ParseTextRecord(lines[0]);
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)[2].second, "Logger initialized");
    std::string logFile = Field(*init, "logFile");
    std::string errorLogFile = Field(*init, "errorLogFile");
    std::smatch m;
    // The path is relative to the probe's working folder, so it must be joined with dir before
    // use. The captured stamp then proves that both files were named from one moment.
    ASSERT_TRUE(std::regex_match(logFile, m, std::regex(R"(logs/app-(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)\.log)")))
        << logFile;
    EXPECT_EQ(errorLogFile, "logs/app-" + m[1].str() + ".error.log");

    EXPECT_EQ(ReadFile(fs::path(dir.path()) / logFile), r.out);
    // The error record goes to both pairs: it is among the four lines of standard output and the
    // main file, and alone in standard error and the error file.
    EXPECT_EQ(ReadFile(fs::path(dir.path()) / errorLogFile), r.err);
    EXPECT_EQ(Messages(r.err), std::vector<std::string>{"error record"});

    struct stat st{};
    ASSERT_EQ(stat((fs::path(dir.path()) / "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((fs::path(dir.path()) / logFile).c_str(), &st), 0);
    // With a umask of 022, mode 0666 becomes 0644; under another umask this check would fail.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);
  }
}

struct InitFaultCase {
  std::string name;
  // Runs in the fresh folder before the probe starts and puts an obstacle where the logger wants
  // to create something.
  std::function<void(const fs::path&)> prepare;
  std::string fault;  // the start of the fault text
  // True when the main file was already created before the fault, which is so only if the error
  // file is the one that fails.
  bool mainFileLeft;
};

TEST(LoggerProcess, LogFilesThatCannotBeCreatedEndTheRunWithAFault) {
  // The cases follow the order of creation: folder, main file, error file. A folder standing at a
  // file's name makes the open fail. The expected texts stop before the stamp, since it cannot be
  // known here.
  const std::vector<InitFaultCase> cases = {
      {"logs is a file", [](const fs::path& d) { std::ofstream(d / "logs") << "x"; },
       "cannot create logs dir: mkdir logs: Not a directory", false},
      {"main log file is a folder",
       [](const fs::path& d) {
         for (const auto& s : UpcomingStamps(5)) fs::create_directories(d / "logs" / ("app-" + s + ".log"));
       },
       "cannot open log file: open logs/app-", false},
      {"error log file is a folder",
       [](const fs::path& d) {
         for (const auto& s : UpcomingStamps(5)) fs::create_directories(d / "logs" / ("app-" + s + ".error.log"));
       },
       "cannot open error log file: open logs/app-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    ProcessResult r = RunProcess(kProbe, {"init-fault"}, {"LOG_TO_FILE=true"}, dir.path());
    // Ending by a signal or with a nonzero code both count; only a normal exit with 0 is wrong.
    EXPECT_FALSE(r.exited && r.exitCode == 0);
    EXPECT_NE(r.err.find("Panic recovered: " + c.fault), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nStack trace:\n"), std::string::npos);
    EXPECT_EQ(r.out, "") << "no logger, so no records";
    if (c.mainFileLeft) {
      int emptyMainFiles = 0;
      for (const auto& e : fs::directory_iterator(fs::path(dir.path()) / "logs")) {
        // The blocking folders also end in .log, so the regular-file test is what tells the main
        // file from them. It must be empty because the fault came before the first record.
        if (e.is_regular_file() && e.path().extension() == ".log" && fs::file_size(e.path()) == 0) ++emptyMainFiles;
      }
      EXPECT_EQ(emptyMainFiles, 1);
    }
  }
}

TEST(LoggerProcess, ConcurrentRecordsStayWhole) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> env;
    if (json) env.push_back("LOG_FORMAT=json");
    ProcessResult r = RunProcess(kProbe, {"threads"}, env);
    ASSERT_EQ(r.exitCode, 0);
    std::map<int, std::set<int>> seen;
    std::vector<std::string> lines = Lines(r.out);
    // One start-up record plus 200 from each of 8 threads makes 1601 lines. Torn or merged records
    // would change the count or fail to parse below.
    ASSERT_EQ(lines.size(), 1u + 8 * 200);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      int thread = -1, index = -1;
      std::string quoted, big;
      if (json) {
        auto j = nlohmann::json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << lines[i].substr(0, 200);
        // A missing key gives -1, which the range check below turns into a failure.
        thread = j.value("thread", -1);
        index = j.value("index", -1);
        quoted = j.value("quoted", "");
        big = j.value("big", "");
      } else {
        auto rec = ParseTextRecord(lines[i]);
        ASSERT_TRUE(rec) << lines[i].substr(0, 200);
        thread = std::stoi(Field(*rec, "thread"));
        index = std::stoi(Field(*rec, "index"));
        quoted = Field(*rec, "quoted");
        big = Field(*rec, "big");
      }
      ASSERT_GE(thread, 0);
      ASSERT_LT(thread, 8);
      EXPECT_EQ(quoted, "a \"b\" c\nd");
      // Must match the formula in the probe's LogFromThreads: thread 7 sends 4050 times the letter
      // h. A piece of another thread's record would show up as a wrong letter or length.
      EXPECT_EQ(big, std::string(3000 + thread * 150, static_cast<char>('a' + thread)));
      // insert reports false for an index already seen, so a record written twice fails here; a
      // lost one fails the count after the loop.
      EXPECT_TRUE(seen[thread].insert(index).second);
    }
    for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t].size(), 200u) << t;
  }
}

// ---- fault guard ----

struct Report {
  // The text between the heading and the stack trace heading, without the line feed that separates
  // them.
  std::string panic;
  std::string trace;
};

// The "Panic recovered: ...\nStack trace:\n...\n" reports in stderr, in order.
std::vector<Report> Reports(const std::string& err) {
  std::vector<Report> out;
  const std::string head = "Panic recovered: ";
  const std::string mid = "\nStack trace:\n";
  std::size_t pos = 0;
  while ((pos = err.find(head, pos)) != std::string::npos) {
    // Only a heading at the start of a line opens a report; the same words further along belong to
    // a log record.
    if (pos > 0 && err[pos - 1] != '\n') {  // inside a record
      pos += head.size();
      continue;
    }
    std::size_t m = err.find(mid, pos);
    if (m == std::string::npos) break;
    // The report adds a line feed after the trace (which ends with its own unless it was cut).
    std::size_t start = m + mid.size();
    std::size_t end = err.size() - (err.ends_with('\n') ? 1 : 0);
    // An uncut trace ends with its own line feed and the report adds another. Cutting at blank + 1
    // keeps the first and drops the second: "f1\nf2\n\n" gives "f1\nf2\n".
    if (auto blank = err.find("\n\n", start); blank != std::string::npos) end = std::min(end, blank + 1);
    // What the C++ runtime prints when it terminates follows: libstdc++'s or libc++abi's words.
    for (const std::string& after :
         {"\n" + head, std::string("\nterminate called"), std::string("\nlibc++abi: terminating")}) {
      // Each marker begins with the line feed that the report added, so the cut falls before it.
      // The nearest marker wins, which also separates the two reports of nested guards.
      if (auto next = err.find(after, start); next != std::string::npos) end = std::min(end, next);
    }
    out.push_back({err.substr(pos + head.size(), m - pos - head.size()), err.substr(m + mid.size(), end - m - mid.size())});
    // Resuming at the end of this trace lets the next heading be found, with its line feed still
    // in front of it.
    pos = end;
  }
  return out;
}

std::vector<TextRecord> PanicRecords(const std::string& text) {
  std::vector<TextRecord> out;
  for (const auto& line : Lines(text)) {
    auto r = ParseTextRecord(line);
    // Unlike Messages, this skips unreadable lines silently, because standard error mixes records
    // with the raw text of reports.
    if (r && (*r)[2].second == "Panic recovered") out.push_back(*r);
  }
  return out;
}

TEST(FaultGuard, ReportsEachFaultWithItsTraceAndEndsAbnormally) {
  struct Case {
    std::vector<std::string> args;
    std::string panicStart;
    int signal;
    // One for each guard around the fault, so the nested runs expect two.
    int reports;
    // An empty marker matches any trace, as find returns 0 for it; the overflow case uses that.
    std::string traceMarker;  // a frame the trace must show
    bool traceCut = false;    // deep enough for a trace longer than the limit
  };
  // An exception ends the probe with SIGABRT, while a fault signal ends it with that same signal
  // even after being reported.
  const std::vector<Case> cases = {
      // An exception's trace is the one of its throw, not of the guard that caught it.
      {{"exception"}, "probe failure", SIGABRT, 1, "__cxa_throw"},
      {{"nested", "exception"}, "probe failure", SIGABRT, 2, "__cxa_throw"},
      {{"segv"}, "signal SIGSEGV: segmentation violation", SIGSEGV, 1, "CapturePanic"},
      {{"nested", "segv"}, "signal SIGSEGV: segmentation violation", SIGSEGV, 2, "CapturePanic"},
      {{"abort"}, "signal SIGABRT: aborted", SIGABRT, 1, "abort"},
      {{"fpe"}, "signal SIGFPE: floating-point exception", SIGFPE, 1, "CapturePanic"},
      // Reported from the alternate signal stack.
      {{"overflow"}, "signal SIGSEGV: segmentation violation", SIGSEGV, 1, "", true},
      {{"deep-exception"}, "deep failure", SIGABRT, 1, "__cxa_throw", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.args.size() > 1 ? " nested" : ""));
    ProcessResult r = RunProcess(kProbe, c.args);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, c.signal);

    std::vector<Report> reports = Reports(r.err);
    // Must be fatal: reports[0] is read further down and would not exist if nothing was found.
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(c.reports)) << r.err;
    for (const auto& rep : reports) {
      // rfind with position 0 tests for a prefix.
      EXPECT_EQ(rep.panic.rfind(c.panicStart, 0), 0u) << rep.panic;
      EXPECT_FALSE(rep.trace.empty());
      if (c.traceCut) {
        // A trace that was cut fills the limit exactly; the others must stay below it, so a
        // needless cut is noticed too.
        EXPECT_EQ(rep.trace.size(), 4096u);
      } else {
        EXPECT_LT(rep.trace.size(), 4096u);
      }
      EXPECT_NE(rep.trace.find(c.traceMarker), std::string::npos) << rep.trace;
    }

    // Without file logging the record goes to the main logger, once per guard.
    std::vector<TextRecord> records = PanicRecords(r.out);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(c.reports)) << r.out;
    for (const auto& rec : records) {
      EXPECT_EQ(Field(rec, "level"), "ERROR");
      // Both records of a nested run are compared with the first report, so the outer guard must
      // pass on the same panic text and trace as the inner one.
      EXPECT_EQ(Field(rec, "panic"), reports[0].panic);
      EXPECT_EQ(Field(rec, "stack"), reports[0].trace);
    }
  }
}

TEST(FaultGuard, SignalRecordIsValidJson) {
  ProcessResult r = RunProcess(kProbe, {"nested", "segv"}, {"LOG_FORMAT=json"});
  EXPECT_EQ(r.signal, SIGSEGV);
  int panics = 0;
  for (const auto& line : Lines(r.out)) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    // The start-up and "probe started" records share this output and are not of interest.
    if (j["msg"] != "Panic recovered") continue;
    ++panics;
    EXPECT_EQ(j.begin().key(), "time");
    EXPECT_EQ(j["level"], "ERROR");
    EXPECT_EQ(j["panic"].get<std::string>().rfind("signal SIGSEGV", 0), 0u);
    EXPECT_NE(j["stack"].get<std::string>().find("CapturePanic"), std::string::npos);
  }
  // Two guards, so two records, although it was a single signal.
  EXPECT_EQ(panics, 2);
}

TEST(FaultGuard, WithFileLoggingTheRecordGoesToTheErrorOutputsOnly) {
  for (const std::string mode : {"exception", "segv"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ProcessResult r = RunProcess(kProbe, {mode}, {"LOG_TO_FILE=true"}, dir.path());
    EXPECT_FALSE(r.exited);
    EXPECT_TRUE(PanicRecords(r.out).empty()) << r.out;
    // Standard error receives both the structured record and the plain report, each once.
    EXPECT_EQ(PanicRecords(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Reports(r.err).size(), 1u);
    std::string mainFile, errorFile;
    for (const auto& e : fs::directory_iterator(fs::path(dir.path()) / "logs")) {
      // Both names end in .log, so the longer ending has to be tested to tell them apart.
      std::string name = e.path().filename().string();
      (name.ends_with(".error.log") ? errorFile : mainFile) = ReadFile(e.path());
    }
    EXPECT_EQ(mainFile, r.out);
    EXPECT_EQ(PanicRecords(errorFile).size(), 1u) << errorFile;
    // Line feeds inside a record are escaped, so a raw match could only come from the plain
    // report.
    EXPECT_EQ(errorFile.find("\nStack trace:\n"), std::string::npos) << "the report text goes to standard error only";
  }
}

TEST(FaultGuard, NoFaultNoReport) {
  // The exception is thrown and handled inside the guarded function, so it never reaches the
  // guard, and merely throwing must leave no output.
  ProcessResult r = RunProcess(kProbe, {"caught"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Messages(r.out), (std::vector<std::string>{"Logger initialized", "caught inside"}));
}

TEST(FaultGuard, FaultOnAnUnguardedThreadIsNotReported) {
  ProcessResult r = RunProcess(kProbe, {"other-thread"});
  // The signal still ends the process in the usual way. The main thread is waiting in join inside
  // its guard, which must not claim a fault of another thread.
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(Reports(r.err).empty()) << r.err;
  EXPECT_TRUE(PanicRecords(r.out).empty());
}

}  // namespace
}  // namespace quenlark::testing
