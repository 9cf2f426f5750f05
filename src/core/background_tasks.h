#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace quenlark::core {

// The one owner of work done off the caller's thread. Tasks run on worker threads the owner
// starts on demand (up to `workers` at once) and joins; a worker ends when the queue is empty,
// so an idle owner holds no threads.
//
// Every task belongs to a generation. Run starts a newer generation: the tasks queued before
// it never run, and the running ones see Superseded() and may stop early (a view that loads
// again wants only the newest result). Submit queues into the current generation, so its tasks
// all run, in the order given.
//
// Shutdown (also at destruction) drops what has not started, supersedes what runs and waits
// up to the quit bound for it. A task still running after the bound (blocked on a hung file,
// say) is left behind: its thread is neither joined nor detached, and the state it uses is
// kept, never destroyed, in a process-wide list; Shutdown returns false so that the owner can
// log it, and the thread ends with the process. ReapLeftBehind joins such threads that have
// ended since. So a task must own, or share, everything it touches after the bound; work that
// borrows its caller's objects uses an owner without a bound (kNoBound).
//
// A task must not throw: an exception leaving it ends the program, as on a plain thread.
class BackgroundTasks {
 public:
  static constexpr int kNoLimit = std::numeric_limits<int>::max();
  static constexpr std::chrono::milliseconds kNoBound = std::chrono::milliseconds::max();

  struct State;

  // What a task knows of its standing; cheap to copy, valid on any thread and after the
  // owner is gone.
  class Ticket {
   public:
    // Whether a newer generation or Shutdown has superseded this task.
    bool Superseded() const;
    // Waits up to d, returning early (true) once superseded: a pause that quitting cuts short.
    bool WaitSuperseded(std::chrono::milliseconds d) const;
    bool WaitSupersededUntil(std::chrono::steady_clock::time_point t) const;

   private:
    friend class BackgroundTasks;
    Ticket(std::shared_ptr<State> s, uint64_t g) : state(std::move(s)), generation(g) {}
    std::shared_ptr<State> state;
    uint64_t generation;
  };

  using Work = std::function<void(const Ticket&)>;

  // name: says whose tasks these are; workers: how many tasks may run at once (a hung one does
  // not block the next when there are two or more); quitBound: how long Shutdown waits.
  explicit BackgroundTasks(std::string name, int workers = 1,
                           std::chrono::milliseconds quitBound = std::chrono::milliseconds(2000));
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Queues work in the current generation. False when it will not run: the owner is shut
  // down, or no thread could be started and none is left to take it (the caller may then do
  // the work itself).
  bool Submit(Work work);
  // Supersedes every earlier task, then queues work as the newest.
  bool Run(Work work);
  // Supersedes every task without queuing another.
  void Supersede();
  // A ticket of the current generation, for work done in place on the caller's thread.
  Ticket Current() const;
  // Waits, without a bound, until nothing is queued or running.
  void Wait();
  // Drops queued tasks, supersedes running ones and waits up to the quit bound for them.
  // True when none is left running. Idempotent; later tasks are refused.
  bool Shutdown();

  const std::string& Name() const;
  // Tasks inside their work now.
  int Running() const;

  // Joins the threads that earlier owners left behind and that have ended since; returns how
  // many are still running.
  static int ReapLeftBehind();

 private:
  static void WorkerLoop(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state;
};

}  // namespace quenlark::core
