// The fault guard. An exception leaving the guarded function is reported in ordinary code and
// rethrown; a fatal signal is reported from the signal handler with only signal-safe calls
// (fixed buffers, write(2), backtrace into a memory file) and then re-raised.
#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <typeinfo>

#include "core/hex.h"
#include "logger/format.h"
#include "logger/logger.h"
#include "logger/logger_internal.h"

namespace quenlark::logger {

namespace internal {
extern int g_throwHookAnchor;
void RecordThrow(void* object);
}  // namespace internal

namespace {

// Pulls the throw hook into every program that uses the guard.
[[gnu::used]] int* const kThrowHookAnchor = &internal::g_throwHookAnchor;

constexpr std::size_t kMaxTrace = 4096;
constexpr int kMaxFrames = 128;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Guard levels on this thread; read by the signal handler, hence initial-exec TLS.
[[gnu::tls_model("initial-exec")]] thread_local int t_depth = 0;
[[gnu::tls_model("initial-exec")]] thread_local bool t_inHandler = false;

// Where the latest exception thrown under a guard on this thread was thrown.
struct ThrowSite {
  const void* object = nullptr;
  void* frames[kMaxFrames];
  int count = 0;
};
thread_local ThrowSite t_throwSite;

std::mutex g_installMu;
int g_installCount = 0;
struct sigaction g_oldActions[kSignalCount];
int g_traceFd = -1;
std::atomic<bool> g_reporting{false};

// Static so the handler needs little stack (it may run on the alternate stack after an overflow).
char g_traceBuf[kMaxTrace];
char g_panicBuf[128];
char g_recordBuf[40 * 1024];
char g_reportBuf[kMaxTrace + 256];

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string result = out;
  std::free(out);
  return result;
}

// backtrace_symbols lines, with C++ names demangled.
std::string FormatFrames(void* const* frames, int count) {
  std::string out;
  char** symbols = backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    std::string line = symbols ? symbols[i] : "";
    auto open = line.find('(');
    auto plus = line.find_first_of("+)", open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string name = line.substr(open + 1, plus - open - 1);
      if (name.rfind("_Z", 0) == 0) line.replace(open + 1, name.size(), Demangle(name.c_str()));
    }
    if (line.empty()) {
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", frames[i]);
      line = addr;
    }
    out += line;
    out += '\n';
    if (out.size() >= kMaxTrace) break;
  }
  std::free(symbols);
  if (out.size() > kMaxTrace) out.resize(kMaxTrace);
  return out;
}

std::string DescribeCurrentException(const void** object) {
  *object = nullptr;
  try {
    throw;
  } catch (const std::exception& e) {
    *object = dynamic_cast<const void*>(&e);
    return e.what();
  } catch (const quenlark::Error& e) {
    *object = &e;
    return e.message();
  } catch (const std::string& s) {
    *object = &s;
    return s;
  } catch (const char* s) {
    return s ? s : "<nil>";
  } catch (int v) {
    return std::to_string(v);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "unknown exception of type " + (type ? Demangle(type->name()) : std::string("?"));
  }
}

void ReportCurrentException() noexcept {
  try {
    const void* object = nullptr;
    std::string panic = DescribeCurrentException(&object);
    std::string trace;
    const ThrowSite& site = t_throwSite;
    if (site.count > 0 && (object == nullptr || object == site.object)) {
      trace = FormatFrames(site.frames, site.count);
    } else {
      void* frames[kMaxFrames];
      trace = FormatFrames(frames, backtrace(frames, kMaxFrames));
    }
    internal::LogPanicRecord(panic, trace);
    std::string report = "Panic recovered: " + panic + "\nStack trace:\n" + trace + "\n";
    internal::WriteAll(STDERR_FILENO, report.data(), report.size());
  } catch (...) {
    // Reporting must never replace the fault being reported.
  }
}

// ---- signal path: signal-safe calls only ----

void PutHex(format::Sink& out, uintptr_t v) {
  char buf[2 + 2 * sizeof v];
  int n = 0;
  do {
    buf[n++] = HexDigit(static_cast<unsigned>(v & 0xF));
    v >>= 4;
  } while (v != 0);
  out.Put("0x");
  while (n > 0) out.Put(buf[--n]);
}

std::string_view SignalPanicText(int sig, const siginfo_t* info) {
  format::Sink out(g_panicBuf, sizeof g_panicBuf);
  switch (sig) {
    case SIGSEGV: out.Put("signal SIGSEGV: segmentation violation"); break;
    case SIGABRT: out.Put("signal SIGABRT: aborted"); break;
    case SIGFPE: out.Put("signal SIGFPE: floating-point exception"); break;
    case SIGBUS: out.Put("signal SIGBUS: bus error"); break;
    case SIGILL: out.Put("signal SIGILL: illegal instruction"); break;
    default: out.Put("fatal signal"); break;
  }
  if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
    out.Put(" addr=");
    PutHex(out, reinterpret_cast<uintptr_t>(info->si_addr));
  }
  return out.view();
}

std::string_view SignalTrace() {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  std::size_t len = 0;
  if (g_traceFd >= 0 && ::ftruncate(g_traceFd, 0) == 0 && ::lseek(g_traceFd, 0, SEEK_SET) == 0) {
    backtrace_symbols_fd(frames, count, g_traceFd);
    if (::lseek(g_traceFd, 0, SEEK_SET) == 0) {
      while (len < kMaxTrace) {
        ssize_t n = ::read(g_traceFd, g_traceBuf + len, kMaxTrace - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
      }
    }
  }
  if (len == 0) {
    format::Sink out(g_traceBuf, kMaxTrace);
    for (int i = 0; i < count; ++i) {
      PutHex(out, reinterpret_cast<uintptr_t>(frames[i]));
      out.Put('\n');
    }
    len = out.size();
  }
  return std::string_view(g_traceBuf, len);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  int savedErrno = errno;
  if (t_depth > 0 && !t_inHandler) {
    t_inHandler = true;
    // Another thread's report in progress would share the buffers: wait for it a little.
    for (int i = 0; i < 200 && g_reporting.exchange(true); ++i) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    std::string_view panic = SignalPanicText(sig, info);
    std::string_view trace = SignalTrace();

    format::Sink report(g_reportBuf, sizeof g_reportBuf);
    report.Put("Panic recovered: ");
    report.Put(panic);
    report.Put("\nStack trace:\n");
    report.Put(trace);
    report.Put('\n');

    const internal::GuardTarget* target = internal::g_guardTarget.load(std::memory_order_acquire);
    for (int level = 0; level < t_depth; ++level) {
      if (target) {
        format::Sink record(g_recordBuf, sizeof g_recordBuf - 2);
        format::Clock now = format::NowWithOffset(internal::g_lastOffset.load(std::memory_order_relaxed));
        format::AppendRecordStart(record, target->json, now, Level::Error, "Panic recovered");
        format::AppendStringAttr(record, target->json, "panic", panic);
        format::AppendStringAttr(record, target->json, "stack", trace);
        format::AppendRecordEnd(record, target->json);
        std::string_view line = record.view();
        for (int i = 0; i < target->count; ++i) internal::WriteAll(target->fds[i], line.data(), line.size());
      }
      std::string_view text = report.view();
      internal::WriteAll(STDERR_FILENO, text.data(), text.size());
    }
    g_reporting.store(false);
  }
  // Let the fault continue with the platform's own ending.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = savedErrno;
}

void EnsureAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  std::size_t size = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(SIGSTKSZ));
  // Kept for the thread's lifetime; at thread exit it is switched off before it is freed.
  struct AltStack {
    std::unique_ptr<char[]> mem;
    ~AltStack() {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (mem) sigaltstack(&off, nullptr);
    }
  };
  static thread_local AltStack altStack;
  altStack.mem.reset(new (std::nothrow) char[size]);
  if (!altStack.mem) return;
  stack_t alt{};
  alt.ss_sp = altStack.mem.get();
  alt.ss_size = size;
  if (sigaltstack(&alt, nullptr) != 0) altStack.mem.reset();
}

void InstallHandlers() {
  // The first backtrace loads the unwinder; do it here, not in the handler.
  void* frames[2];
  backtrace(frames, 2);
  if (g_traceFd < 0) g_traceFd = memfd_create("quenlark-trace", MFD_CLOEXEC);

  struct sigaction sa{};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_oldActions[i]);
}

void RestoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_oldActions[i], nullptr);
}

class GuardScope {
 public:
  GuardScope() {
    if (t_depth++ == 0) {
      EnsureAltStack();
      std::lock_guard lock(g_installMu);
      if (g_installCount++ == 0) InstallHandlers();
    }
  }
  ~GuardScope() { Leave(); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

  // Called before a rethrow too: with no handler above, the runtime terminates without
  // unwinding, and the abort that follows must not be reported as a second fault.
  void Leave() {
    if (left_) return;
    left_ = true;
    if (--t_depth == 0) {
      std::lock_guard lock(g_installMu);
      if (--g_installCount == 0) RestoreHandlers();
    }
  }

 private:
  bool left_ = false;
};

}  // namespace

namespace internal {

void RecordThrow(void* object) {
  if (t_depth == 0) return;
  ThrowSite& site = t_throwSite;
  site.object = object;
  void* frames[kMaxFrames + 1];
  int count = backtrace(frames, kMaxFrames + 1);
  // Drop this function's own frame; the trace starts at the throw.
  site.count = count > 1 ? count - 1 : 0;
  std::memcpy(site.frames, frames + 1, sizeof(void*) * static_cast<std::size_t>(site.count));
}

}  // namespace internal

void CapturePanic(const std::function<void()>& body) {
  GuardScope scope;
  try {
    body();
  } catch (...) {
    ReportCurrentException();
    scope.Leave();
    throw;
  }
}

}  // namespace quenlark::logger
