#pragma once

#include <functional>

namespace quenlark::ui::toolkit {

// Queues fn to run on the UI thread (Qt's main thread) and returns at once, from any thread,
// the UI thread included (fn then runs later, never inline). Tasks run in the order they
// were posted. Posting before the application object exists or before its event loop runs
// is safe: the tasks wait and run once the loop processes events.
void RunOnUiThread(std::function<void()> fn);

// Runs the tasks that were posted before the application object existed; called by the
// application object when it is created. Idempotent.
void AttachUiDispatcher();

}  // namespace quenlark::ui::toolkit
