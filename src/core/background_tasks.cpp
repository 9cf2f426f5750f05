#include "core/background_tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace quenlark::core {

struct BackgroundTasks::State {
  std::string name;
  int maxWorkers = 1;
  std::chrono::milliseconds quitBound{0};

  // Written under mu (so that WaitSuperseded cannot miss a change), read anywhere.
  std::atomic<uint64_t> generation{0};
  mutable Mutex mu;
  std::condition_variable changed;  // generation, workers or the queue moved
  struct Job {
    uint64_t generation;
    Work work;
  };
  std::deque<Job> queue QUENLARK_GUARDED_BY(mu);
  bool stopping QUENLARK_GUARDED_BY(mu) = false;
  bool gaveUp QUENLARK_GUARDED_BY(mu) = false;  // a Shutdown waited out its bound
  int running QUENLARK_GUARDED_BY(mu) = 0;  // tasks inside their work
  int workers QUENLARK_GUARDED_BY(mu) = 0;  // threads inside the worker loop
  // Joined once they have left the loop, at the next Submit, Wait or Shutdown.
  std::vector<std::thread> threads QUENLARK_GUARDED_BY(mu);
  std::vector<std::thread::id> finished QUENLARK_GUARDED_BY(mu);

  void Advance() QUENLARK_REQUIRES(mu) {
    generation.fetch_add(1);
    changed.notify_all();
  }
  void JoinFinished() QUENLARK_REQUIRES(mu) {
    for (auto id : finished) {
      auto it = std::find_if(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads.end()) {
        // It has left the loop and holds no lock; it only returns now.
        it->join();
        threads.erase(it);
      }
    }
    finished.clear();
  }
};

namespace {

// Owners whose threads outlived their quit bound. Never destroyed: the threads still use them,
// and at exit they end with the process. Its lock is taken before theirs.
struct LeftBehind {
  Mutex mu;
  std::vector<std::shared_ptr<BackgroundTasks::State>> states QUENLARK_GUARDED_BY(mu);
};
LeftBehind& LeftBehindList() {
  static LeftBehind* list = new LeftBehind();
  return *list;
}

}  // namespace

bool BackgroundTasks::Ticket::Superseded() const { return state->generation.load() != generation; }

bool BackgroundTasks::Ticket::WaitSuperseded(std::chrono::milliseconds d) const {
  MutexLock l(state->mu);
  return state->changed.wait_for(l.Native(), d, [&] { return state->generation.load() != generation; });
}

bool BackgroundTasks::Ticket::WaitSupersededUntil(std::chrono::steady_clock::time_point t) const {
  MutexLock l(state->mu);
  return state->changed.wait_until(l.Native(), t, [&] { return state->generation.load() != generation; });
}

BackgroundTasks::BackgroundTasks(std::string name, int workers, std::chrono::milliseconds quitBound)
    : state(std::make_shared<State>()) {
  state->name = std::move(name);
  state->maxWorkers = std::max(1, workers);
  state->quitBound = quitBound;
}

BackgroundTasks::~BackgroundTasks() { Shutdown(); }

const std::string& BackgroundTasks::Name() const { return state->name; }

int BackgroundTasks::Running() const {
  MutexLock l(state->mu);
  return state->running;
}

BackgroundTasks::Ticket BackgroundTasks::Current() const { return Ticket(state, state->generation.load()); }

void BackgroundTasks::Supersede() {
  MutexLock l(state->mu);
  state->Advance();
  state->queue.clear();
}

bool BackgroundTasks::Run(Work work) {
  MutexLock l(state->mu);
  if (state->stopping) return false;
  state->Advance();
  // Superseded and never started: nothing of theirs is wanted any more. Dropped off the lock.
  std::deque<State::Job> dropped;
  dropped.swap(state->queue);
  l.Unlock();
  dropped.clear();
  return Submit(std::move(work));
}

bool BackgroundTasks::Submit(Work work) {
  MutexLock l(state->mu);
  if (state->stopping) return false;
  state->JoinFinished();
  state->queue.push_back({state->generation.load(), std::move(work)});
  // A worker counted here but not running has not taken its first task yet; each such one
  // takes one of the queue (the loop checks the queue under the lock before it leaves).
  const auto waiting = static_cast<std::size_t>(state->workers - state->running);
  if (state->queue.size() <= waiting || state->workers >= state->maxWorkers) return true;
  try {
    state->threads.emplace_back([s = state] { WorkerLoop(s); });
  } catch (const std::system_error&) {
    if (state->workers > 0) return true;  // a running worker takes it when done
    state->queue.pop_back();
    return false;
  }
  ++state->workers;
  return true;
}

void BackgroundTasks::WorkerLoop(const std::shared_ptr<State>& s) {
  MutexLock lock(s->mu);
  while (!s->stopping && !s->queue.empty()) {
    State::Job job = std::move(s->queue.front());
    s->queue.pop_front();
    if (s->generation.load() != job.generation) {
      lock.Unlock();
      job.work = nullptr;
      lock.Lock();
      continue;
    }
    ++s->running;
    lock.Unlock();
    job.work(Ticket(s, job.generation));
    job.work = nullptr;  // what it captured goes here, off the lock
    lock.Lock();
    --s->running;
  }
  --s->workers;
  s->finished.push_back(std::this_thread::get_id());
  s->changed.notify_all();
}

void BackgroundTasks::Wait() {
  MutexLock l(state->mu);
  state->changed.wait(l.Native(), [&]() QUENLARK_REQUIRES(state->mu) { return state->workers == 0; });
  state->JoinFinished();
}

bool BackgroundTasks::Shutdown() {
  ReapLeftBehind();
  MutexLock l(state->mu);
  std::deque<State::Job> dropped;
  if (!state->stopping) {
    state->stopping = true;
    state->Advance();
    dropped.swap(state->queue);
  }
  bool done;
  if (state->gaveUp) {
    // Waited out once already: a second wait would only double the quit.
    done = state->workers == 0;
  } else if (state->quitBound == kNoBound) {
    state->changed.wait(l.Native(), [&]() QUENLARK_REQUIRES(state->mu) { return state->workers == 0; });
    done = true;
  } else {
    done = state->changed.wait_for(l.Native(), state->quitBound,
                                   [&]() QUENLARK_REQUIRES(state->mu) { return state->workers == 0; });
  }
  state->JoinFinished();
  const bool leftBehind = !done && !state->threads.empty();
  state->gaveUp = !done;
  l.Unlock();
  dropped.clear();
  if (leftBehind) {
    LeftBehind& list = LeftBehindList();
    MutexLock g(list.mu);
    if (std::find(list.states.begin(), list.states.end(), state) == list.states.end()) list.states.push_back(state);
  }
  return done;
}

int BackgroundTasks::ReapLeftBehind() {
  LeftBehind& list = LeftBehindList();
  std::vector<std::shared_ptr<State>> ended;
  int stillRunning = 0;
  {
    MutexLock g(list.mu);
    std::erase_if(list.states, [&](const std::shared_ptr<State>& s) {
      MutexLock l(s->mu);
      s->JoinFinished();
      if (s->workers > 0) {
        stillRunning += s->workers;
        return false;
      }
      ended.push_back(s);
      return true;
    });
  }
  return stillRunning;  // ended states go here, off the list's lock
}

}  // namespace quenlark::core
