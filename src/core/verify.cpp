#include "core/verify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenlark {

namespace {
// QUENLARK_ASSERT=abort or =log chooses; a debug build aborts by default, any other logs.
// Read at each failure, not cached: failures are rare and a test may change it.
bool AbortOnFailure() {
  const char* mode = std::getenv("QUENLARK_ASSERT");
  if (mode && std::strcmp(mode, "abort") == 0) return true;
  if (mode && std::strcmp(mode, "log") == 0) return false;
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}
}  // namespace

bool VerifyFailed(const char* cond, const char* file, int line, const char* func) noexcept {
  // stderr, not the logger: this layer sits below it, and the check may fail inside the logger.
  std::fprintf(stderr, "assertion failed: %s at %s:%d in %s\n", cond, file, line, func);
  std::fflush(stderr);
  if (AbortOnFailure()) std::abort();
  return true;
}

}  // namespace quenlark
