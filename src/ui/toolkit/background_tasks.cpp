#include "ui/toolkit/background_tasks.h"

#include "logger/logger.h"
#include "ui/toolkit/run_on_ui_thread.h"

namespace quenlark::ui::toolkit {

struct BackgroundTasks::Ticket::State {
  std::string name;
  int maxWorkers = 1;
  std::chrono::milliseconds quitBound{0};

  std::atomic<uint64_t> generation{0};
  std::mutex mu;
  std::condition_variable idle;
  struct Job {
    uint64_t generation;
    std::function<void(const Ticket&)> work;
  };
  std::deque<Job> queue;
  bool stopping = false;
  int running = 0;  // tasks inside their work
  int workers = 0;  // threads inside workerLoop
  // Worker threads, joined once they have left workerLoop (or left behind after the bound).
  std::vector<std::thread> threads;
  std::vector<std::thread::id> finished;
};

bool BackgroundTasks::Ticket::Superseded() const { return state->generation.load() != generation; }

void BackgroundTasks::Ticket::Post(std::function<void()> fn) const {
  RunOnUiThread([state = state, generation = generation, fn = std::move(fn)] {
    if (state->generation.load() == generation) fn();
  });
}

BackgroundTasks::BackgroundTasks(std::string name, int workers, std::chrono::milliseconds quitBound)
    : state(std::make_shared<Ticket::State>()) {
  state->name = std::move(name);
  state->maxWorkers = workers < 1 ? 1 : workers;
  state->quitBound = quitBound;
}

BackgroundTasks::~BackgroundTasks() { Shutdown(); }

int BackgroundTasks::Running() const {
  std::lock_guard l(state->mu);
  return state->running;
}

void BackgroundTasks::Supersede() { ++state->generation; }

BackgroundTasks::Ticket BackgroundTasks::Current() const { return Ticket(state, state->generation.load()); }

namespace {

void JoinFinished(BackgroundTasks::Ticket::State& s) {
  // Under s.mu. A thread listed in finished has left its loop and only returns now.
  for (auto id : s.finished) {
    for (auto it = s.threads.begin(); it != s.threads.end(); ++it) {
      if (it->get_id() == id) {
        it->join();
        s.threads.erase(it);
        break;
      }
    }
  }
  s.finished.clear();
}

}  // namespace

void BackgroundTasks::Run(std::function<void(const Ticket&)> work) {
  const uint64_t generation = ++state->generation;
  std::lock_guard l(state->mu);
  if (state->stopping) return;
  JoinFinished(*state);
  // Superseded and never started: nothing of theirs is wanted any more.
  state->queue.clear();
  state->queue.push_back({generation, std::move(work)});
  if (state->workers - state->running > 0 || state->workers >= state->maxWorkers) {
    state->idle.notify_all();
    return;
  }
  ++state->workers;
  state->threads.emplace_back([s = state] {
    std::unique_lock lock(s->mu);
    for (;;) {
      s->idle.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      if (s->stopping || s->queue.empty()) break;
      Ticket::State::Job job = std::move(s->queue.front());
      s->queue.pop_front();
      if (s->generation.load() != job.generation) continue;
      ++s->running;
      lock.unlock();
      job.work(Ticket(s, job.generation));
      job.work = nullptr;  // what it captured goes here, off the lock
      lock.lock();
      --s->running;
      if (s->queue.empty()) break;
    }
    --s->workers;
    s->finished.push_back(std::this_thread::get_id());
    s->idle.notify_all();
  });
}

bool BackgroundTasks::Shutdown() {
  ++state->generation;
  std::unique_lock l(state->mu);
  if (!state->stopping) {
    state->stopping = true;
    state->queue.clear();
    state->idle.notify_all();
  }
  const bool done = state->idle.wait_for(l, state->quitBound, [&] { return state->workers == 0; });
  JoinFinished(*state);
  if (!done) {
    logger::Warn("Background tasks still running at quit, leaving them", "tasks", state->name, "running",
                 state->running);
    // Still inside a task: they keep the shared state alive and end with the process.
    for (auto& t : state->threads) t.detach();
    state->threads.clear();
    return false;
  }
  return true;
}

}  // namespace quenlark::ui::toolkit
