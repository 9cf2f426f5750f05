/*
 * Wraps the core task runner so that work on a worker thread can pass its results to the UI
 * thread, and logs a shutdown that leaves tasks running.
 */
#include "ui/toolkit/background_tasks.h"

#include "logger/logger.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::toolkit {

void BackgroundTasks::Ticket::Post(std::function<void()> fn) const {
  RunOnUiThread([ticket = ticket, fn = std::move(fn)] {
    // Checked when the call runs on the UI thread, not when it is posted, so a task superseded in
    // between shows nothing.
    if (!ticket.Superseded()) fn();
  });
}

BackgroundTasks::BackgroundTasks(std::string name, int workers, std::chrono::milliseconds quitBound)
    : tasks(std::move(name), workers, quitBound) {}

BackgroundTasks::~BackgroundTasks() { Shutdown(); }

void BackgroundTasks::Run(std::function<void(const Ticket&)> work) {
  tasks.Run([work = std::move(work)](const core::BackgroundTasks::Ticket& t) { work(Ticket(t)); });
}

bool BackgroundTasks::Shutdown() {
  if (tasks.Shutdown()) return true;
  logger::Warn("Background tasks still running at quit, leaving them", "tasks", tasks.Name(), "running",
               tasks.Running());
  return false;
}

}  // namespace quenlark::ui::toolkit
