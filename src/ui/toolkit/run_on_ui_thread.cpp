#include "ui/toolkit/run_on_ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace quenlark::ui::toolkit {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The tasks wait in a map of our own under a std::mutex rather than inside the posted events:
// Qt's event queue hands them over without synchronisation that ThreadSanitizer can see, the
// mutex makes what the poster wrote before posting visible to the task on the UI thread.
struct State {
  // Recursive: Qt may delete an event inside postEvent, and its destructor takes the lock.
  std::recursive_mutex mu;
  QObject* dispatcher = nullptr;  // lives in the main thread, never destroyed
  uint64_t next_id = 0;
  std::map<uint64_t, std::function<void()>> tasks;  // by id, the posting order
  std::vector<uint64_t> early;  // ids posted before there was an application
};

State& GetState() {
  static State* s = new State();  // never destroyed: tasks may be posted during shut-down
  return *s;
}

std::function<void()> TakeTask(uint64_t id) {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  auto node = s.tasks.extract(id);
  return node ? std::move(node.mapped()) : std::function<void()>();
}

// Names one task; a task whose event Qt discards unrun (its application went away) goes with it.
class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(uint64_t id) : QEvent(kTaskEvent), id_(id) {}
  ~TaskEvent() override {
    if (!ran_) TakeTask(id_);  // destroyed outside the lock
  }
  void Run() {
    ran_ = true;
    if (auto fn = TakeTask(id_)) fn();
  }

 private:
  uint64_t id_;
  bool ran_ = false;
};

class Dispatcher final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kTaskEvent) {
      static_cast<TaskEvent*>(e)->Run();
      return true;
    }
    return QObject::event(e);
  }
};

// Under the lock: the dispatcher of the live application, made on first use.
QObject* DispatcherLocked(State& s) {
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (!s.dispatcher) {
    s.dispatcher = new Dispatcher();
    s.dispatcher->moveToThread(app->thread());
    // Tasks posted before the application existed go first, in their order.
    for (uint64_t id : s.early) QCoreApplication::postEvent(s.dispatcher, new TaskEvent(id));
    s.early.clear();
  }
  return s.dispatcher;
}

}  // namespace

void RunOnUiThread(std::function<void()> fn) {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  uint64_t id = s.next_id++;
  s.tasks.emplace(id, std::move(fn));
  if (QObject* d = DispatcherLocked(s)) {
    QCoreApplication::postEvent(d, new TaskEvent(id));
  } else {
    s.early.push_back(id);
  }
}

void AttachUiDispatcher() {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  DispatcherLocked(s);
}

}  // namespace quenlark::ui::toolkit
