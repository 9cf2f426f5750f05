#pragma once

// QUENLARK_VERIFY_OR_DEBUG_ASSERT(cond) { fallback }
//
// For an invariant that holds by construction, where a silent null check would hide a fault.
// When cond is false the process aborts in a debug build and in every test run (the tests set
// QUENLARK_ASSERT=abort); anywhere else the failure is written to stderr and the fallback runs,
// so that a user's session degrades instead of ending:
//
//   QUENLARK_VERIFY_OR_DEBUG_ASSERT(components_) { return; }
#define QUENLARK_VERIFY_OR_DEBUG_ASSERT(cond) \
  if (!static_cast<bool>(cond) && ::quenlark::VerifyFailed(#cond, __FILE__, __LINE__, __func__))

namespace quenlark {

// Reports a failed check; returns true (take the fallback) unless it aborts.
bool VerifyFailed(const char* cond, const char* file, int line, const char* func) noexcept;

}  // namespace quenlark
