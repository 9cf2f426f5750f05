#include "ui/toolkit/run_on_ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <mutex>
#include <vector>

namespace quenlark::ui::toolkit {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> fn) : QEvent(kTaskEvent), fn_(std::move(fn)) {}
  void Run() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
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

struct State {
  std::mutex mu;
  Dispatcher* dispatcher = nullptr;          // lives in the main thread, never destroyed
  std::vector<std::function<void()>> early;  // posted before there was an application
};

State& GetState() {
  static State* s = new State();  // never destroyed: tasks may be posted during shut-down
  return *s;
}

// Under the lock: the dispatcher of the live application, made on first use.
Dispatcher* DispatcherLocked(State& s) {
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (!s.dispatcher) {
    s.dispatcher = new Dispatcher();
    s.dispatcher->moveToThread(app->thread());
    // Tasks posted before the application existed go first, in their order.
    for (auto& fn : s.early) QCoreApplication::postEvent(s.dispatcher, new TaskEvent(std::move(fn)));
    s.early.clear();
  }
  return s.dispatcher;
}

}  // namespace

void RunOnUiThread(std::function<void()> fn) {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  if (Dispatcher* d = DispatcherLocked(s)) {
    QCoreApplication::postEvent(d, new TaskEvent(std::move(fn)));
  } else {
    s.early.push_back(std::move(fn));
  }
}

void AttachUiDispatcher() {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  DispatcherLocked(s);
}

}  // namespace quenlark::ui::toolkit
