#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/background_tasks.h"

namespace quenlark::ui::toolkit {

// The background work of one view, over core::BackgroundTasks: each Run starts a newer task and
// supersedes the ones before it. A task runs on a worker thread and hands what it has to show
// to the UI thread through its Ticket; whatever a superseded task hands over is dropped. A
// superseded task that has not started yet never runs. Shutdown (also at destruction) drops
// what has not started and waits a bounded time for what runs: a task blocked on a hung file
// must not keep the program from quitting, so after the bound it is logged and left behind
// (see core::BackgroundTasks for what that means).
class BackgroundTasks {
 public:
  class Ticket {
   public:
    // Whether a newer task or Shutdown has superseded this one; a long task may stop early.
    bool Superseded() const { return ticket.Superseded(); }
    // Waits up to d, returning early (true) once superseded.
    bool WaitSuperseded(std::chrono::milliseconds d) const { return ticket.WaitSuperseded(d); }
    bool WaitSupersededUntil(std::chrono::steady_clock::time_point t) const { return ticket.WaitSupersededUntil(t); }
    // Runs fn on the UI thread, unless this task is superseded by then.
    void Post(std::function<void()> fn) const;

   private:
    friend class BackgroundTasks;
    explicit Ticket(core::BackgroundTasks::Ticket t) : ticket(std::move(t)) {}
    core::BackgroundTasks::Ticket ticket;
  };

  // name: for the log; workers: how many tasks may run at once (a hung one does not block
  // the next); quitBound: how long Shutdown waits for running tasks.
  explicit BackgroundTasks(std::string name, int workers = 2,
                           std::chrono::milliseconds quitBound = std::chrono::milliseconds(2000));
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Queues work and supersedes every earlier task. From the UI thread.
  void Run(std::function<void(const Ticket&)> work);
  // Supersedes every task without starting another.
  void Supersede() { tasks.Supersede(); }
  // A ticket of the newest task, for work done in place on the caller's thread.
  Ticket Current() const { return Ticket(tasks.Current()); }
  // Drops queued tasks, supersedes running ones and waits up to the bound for them. Returns
  // true when none is left running. Idempotent.
  bool Shutdown();

  // Inspection (tests).
  int Running() const { return tasks.Running(); }

 private:
  core::BackgroundTasks tasks;
};

}  // namespace quenlark::ui::toolkit
