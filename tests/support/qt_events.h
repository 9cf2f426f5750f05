#pragma once

// Running the Qt event loop in tests (target quenlark_test_support_qt).

#include <functional>

namespace quenlark::test_support {

// Runs what is queued for the UI thread, posted tasks and deferred deletes included, a few
// rounds deep so that what those queue runs too.
void Drain(int rounds = 4);

// Runs the event loop for about ms milliseconds.
void PumpFor(int ms);

// Runs the event loop until cond holds; false after a generous bound (a hang, not a timing).
bool ProcessUntil(const std::function<bool()>& cond, int boundMs = 20000);

}  // namespace quenlark::test_support
