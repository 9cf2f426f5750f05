// Test-only program linking the logger: logs records or faults under the guard, by mode.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "logger/logger.h"

// GCC names its sanitizer build with a macro, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUENLARK_PROBE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENLARK_PROBE_SANITIZED 1
#endif
#endif

namespace logger = quenlark::logger;

volatile int g_zero = 0;
volatile int g_seven = 7;

// Outside the anonymous namespace so the trace can name it.
[[gnu::noinline]] void FaultingFunction(const std::string& kind) {
  if (kind == "exception") throw std::runtime_error("probe failure");
  if (kind == "segv") {
    // A page without access: a real fault that the sanitizers do not intercept first.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  if (kind == "abort") std::abort();
#if QUENLARK_PROBE_SANITIZED
  // The undefined-behaviour checker would stop a real division by zero first.
  if (kind == "fpe") raise(SIGFPE);
#else
  if (kind == "fpe") std::printf("%d\n", g_seven / g_zero);
#endif
}

namespace {

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return Recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] int ThrowDeep(int depth) {
  volatile char frame[16];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) throw std::runtime_error("deep failure");
  return ThrowDeep(depth - 1) + frame[0];
}

void LogRecords() {
  logger::Debug("debug record", "n", 1);
  logger::Info("info record", "text", "two words", "ratio", 0.5, "ok", true,
               "wait", std::chrono::milliseconds(1500));
  logger::Warn("warn record");
  logger::Error("error record", "error", quenlark::Error("boom"));
}

// Many threads log at once; long values make each record larger than an atomic pipe write.
void LogFromThreads(int threads, int records) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, records] {
      std::string big(3000 + t * 150, static_cast<char>('a' + t % 26));
      for (int i = 0; i < records; ++i) {
        logger::Info("thread record", "thread", t, "index", i, "quoted", "a \"b\" c\nd", "big", big);
      }
    });
  }
  for (auto& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "records";
  if (mode == "records") {
    LogRecords();
  } else if (mode == "threads") {
    LogFromThreads(8, 200);
  } else if (mode == "nested") {
    // A second guard inside the first, as the start-up adds one inside the entry point's.
    std::string kind = argc > 2 ? argv[2] : "exception";
    logger::CapturePanic([&] {
      logger::Info("probe started");
      logger::CapturePanic([&] { FaultingFunction(kind); });
    });
  } else if (mode == "overflow") {
    logger::CapturePanic([] {
      logger::Info("probe started");
      Recurse(0);
    });
  } else if (mode == "deep-exception") {
    logger::CapturePanic([] { ThrowDeep(300); });
  } else if (mode == "caught") {
    logger::CapturePanic([] {
      try {
        FaultingFunction("exception");
      } catch (const std::exception&) {
        logger::Info("caught inside");
      }
    });
  } else if (mode == "other-thread") {
    // Faults on a thread without a guard are not reported, even while main is guarded.
    logger::CapturePanic([] {
      logger::Info("probe started");
      std::thread([] { FaultingFunction("segv"); }).join();
    });
  } else if (mode == "init-fault") {
    logger::CapturePanic([] { logger::Info("first record"); });
  } else {
    logger::CapturePanic([&] {
      logger::Info("probe started");
      FaultingFunction(mode);
    });
  }
  return 0;
}
