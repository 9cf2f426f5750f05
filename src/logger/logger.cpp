/*
 * Builds the process-wide loggers from environment variables on first use and turns each record
 * into one formatted line for its outputs. Enabled runs Init, which runs Build at most once; Emit
 * then writes the line to the main output, and an Error line to the error output as well when
 * there is one. Build publishes the finished State through g_state and a view of its descriptors
 * through g_guardTarget. While g_state is null, records are dropped.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "logger/format.h"
#include "logger/logger_internal.h"

namespace quenlark::logger {

namespace internal {

std::atomic<const GuardTarget*> g_guardTarget{nullptr};
std::atomic<int32_t> g_lastOffset{0};

// Loops because write may take only part of the buffer: with 10 bytes and a first result of 4,
// data moves on by 4 and 6 remain. An error other than EINTR drops the rest without a report.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace internal

namespace {

// One logger's outputs, written in order; the lock keeps each record whole on every output.
struct Output {
  std::mutex mu;
  std::vector<int> fds;

  void Write(std::string_view line) {
    std::lock_guard lock(mu);
    for (int fd : fds) internal::WriteAll(fd, line.data(), line.size());
  }
};

struct State {
  Level level = Level::Info;
  bool json = false;
  Output main;
  std::unique_ptr<Output> error;  // only with file logging
  // Holds plain descriptor numbers, so reading it needs neither the lock nor the vector in Output.
  internal::GuardTarget guard;
};

std::once_flag g_once;
std::atomic<State*> g_state{nullptr};  // built once, never freed

std::string Lower(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Level LevelFromEnv() {
  std::string v = Lower(std::getenv("LOG_LEVEL"));
  if (v == "debug") return Level::Debug;
  if (v == "warn" || v == "warning") return Level::Warn;
  if (v == "error") return Level::Error;
  return Level::Info;
}

void CreateLogsDir() {
  if (::mkdir("logs", 0755) == 0) return;
  int err = errno;
  if (err == EEXIST) {
    struct stat st{};
    // stat follows symbolic links, so a link to a directory is accepted; anything else under that
    // name is reported as ENOTDIR.
    if (::stat("logs", &st) == 0 && S_ISDIR(st.st_mode)) return;
    err = ENOTDIR;
  }
  throw std::runtime_error("cannot create logs dir: " + OsError("mkdir", "logs", err).message());
}

int CreateLogFile(const std::string& path, const char* what) {
  // O_TRUNC empties a file that already has this name; O_CLOEXEC keeps the descriptor from
  // programs started by exec.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::runtime_error(fmt::format("{}: {}", what, OsError("open", path, errno).message()));
  }
  return fd;
}

std::string FileStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return stamp;
}

void WriteRecord(const State& s, Output& out, Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  format::Clock now = format::Now();
  internal::g_lastOffset.store(now.offsetSeconds, std::memory_order_relaxed);
  out.Write(format::FormatRecord(s.json, now, level, msg, attrs));
}

void Build() {
  auto state = std::make_unique<State>();
  state->level = LevelFromEnv();
  const char* fmtEnv = std::getenv("LOG_FORMAT");
  // Compared in exact case, unlike the other two variables: "JSON" gives text records.
  state->json = fmtEnv && std::string_view(fmtEnv) == "json";
  bool toFile = Lower(std::getenv("LOG_TO_FILE")) == "true";

  std::string logPath, errorLogPath;
  state->main.fds.push_back(STDOUT_FILENO);
  if (toFile) {
    CreateLogsDir();
    std::string stamp = FileStamp();
    logPath = "logs/app-" + stamp + ".log";
    int logFd = CreateLogFile(logPath, "cannot open log file");
    errorLogPath = "logs/app-" + stamp + ".error.log";
    int errorFd = CreateLogFile(errorLogPath, "cannot open error log file");
    state->error = std::make_unique<Output>();
    state->error->fds = {STDERR_FILENO, errorFd};
    state->main.fds.push_back(logFd);
  }

  // Without file logging this is main, holding standard output alone; with it, the error output
  // with two descriptors. The count thus stays within the two slots of GuardTarget::fds.
  const Output& guardOut = state->error ? *state->error : state->main;
  state->guard.json = state->json;
  state->guard.count = static_cast<int>(guardOut.fds.size());
  for (int i = 0; i < state->guard.count; ++i) state->guard.fds[i] = guardOut.fds[static_cast<std::size_t>(i)];

  // Both pointers published below lead into this State, so it must live until the process ends.
  State* s = state.release();
  // The release store pairs with the acquire loads of g_state, so a thread that sees the pointer
  // also sees the filled State.
  g_state.store(s, std::memory_order_release);
  internal::g_guardTarget.store(&s->guard, std::memory_order_release);

  if (s->level <= Level::Info) {
    std::vector<Attr> attrs;
    if (toFile) {
      attrs.push_back({"logFile", ToLogValue(logPath)});
      attrs.push_back({"errorLogFile", ToLogValue(errorLogPath)});
    }
    // Written directly, because Info would call Init again from inside call_once on the same flag
    // and deadlock.
    WriteRecord(*s, s->main, Level::Info, "Logger initialized", attrs);
  }
}

}  // namespace

void Init() {
  std::exception_ptr failure;
  // A failed construction still counts as done: the fault goes to this caller only.
  std::call_once(g_once, [&] {
    try {
      Build();
    } catch (...) {
      // Kept rather than thrown through call_once, which would leave the flag unset and let the
      // next call run Build again.
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

// The first log call builds the loggers here and receives the exception if that fails. Later calls
// then find g_state null and get false.
bool Enabled(Level level) {
  Init();
  State* s = g_state.load(std::memory_order_acquire);
  return s && level >= s->level;
}

void Emit(Level level, std::string_view msg, std::vector<Attr> attrs) {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s || level < s->level) return;
  format::Clock now = format::Now();
  internal::g_lastOffset.store(now.offsetSeconds, std::memory_order_relaxed);
  std::string line = format::FormatRecord(s->json, now, level, msg, attrs);
  s->main.Write(line);
  if (level == Level::Error && s->error) s->error->Write(line);
}

}  // namespace detail

namespace internal {

void LogPanicRecord(std::string_view panic, std::string_view stack) {
  try {
    Init();
  } catch (...) {
    // The construction fault is already on its way; the report still goes to standard error.
  }
  State* s = g_state.load(std::memory_order_acquire);
  if (!s) return;
  std::vector<Attr> attrs{{"panic", ToLogValue(panic)}, {"stack", ToLogValue(stack)}};
  // Goes to one output only, unlike Emit, and needs no level check because Error is the highest
  // level.
  WriteRecord(*s, s->error ? *s->error : s->main, Level::Error, "Panic recovered", attrs);
}

}  // namespace internal

Value ToLogValue(std::string_view v) {
  Value out;
  out.kind = Value::Kind::String;
  out.text = std::string(v);
  return out;
}

Value ToLogValue(bool v) {
  Value out;
  out.kind = Value::Kind::Bool;
  out.b = v;
  return out;
}

Value ToLogValue(double v) {
  Value out;
  out.kind = Value::Kind::Float;
  out.f = v;
  return out;
}

Value ToLogValue(const quenlark::Error& v) {
  Value out;
  out.kind = Value::Kind::Error;
  out.text = v.message();
  return out;
}

Value DurationValue(std::chrono::nanoseconds d) {
  Value out;
  out.kind = Value::Kind::Duration;
  out.i = d.count();
  return out;
}

Value OtherValue(std::string text, std::string json) {
  Value out;
  out.kind = Value::Kind::Other;
  out.text = std::move(text);
  out.json = std::move(json);
  return out;
}

// Builds both forms side by side, as the record format isn't known here. Items are parted by a
// space in the text and a comma in the JSON; an empty list gives "[]" in both.
Value ListValue(const std::vector<Value>& items) {
  std::string text = "[";
  std::string json = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += ' ';
      json += ',';
    }
    text += format::DefaultText(items[i]);
    json += format::JsonValue(items[i]);
  }
  text += ']';
  json += ']';
  return OtherValue(std::move(text), std::move(json));
}

Value NilValue() { return OtherValue("<nil>", "null"); }

// Doesn't call Init, so it works at any LOG_LEVEL and after a failed Build.
void PlainLog(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  internal::WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace quenlark::logger
