#include "ui/toolkit/run_on_ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <map>
#include <mutex>
#include <vector>

namespace quenlark::ui::toolkit {

namespace {

// The tasks wait in a map of our own under a std::mutex, and what Qt's event queue carries is
// only a queued call naming one of them, made inside Qt. Qt's queue hands events over without
// synchronisation that ThreadSanitizer can see; the mutex makes what the poster wrote before
// posting visible to the task on the UI thread.
struct State {
  std::mutex mu;
  QObject* dispatcher = nullptr;  // lives in the main thread, never destroyed
  quint64 next_id = 0;
  std::map<quint64, std::function<void()>> tasks;  // by id, the posting order
  std::vector<quint64> early;  // ids posted before there was an application
};

State& GetState() {
  static State* s = new State();  // never destroyed: tasks may be posted during shut-down
  return *s;
}

class Dispatcher final : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void Run(quint64 id) {
    std::function<void()> fn;
    {
      State& s = GetState();
      std::lock_guard lock(s.mu);
      auto node = s.tasks.extract(id);
      if (node) fn = std::move(node.mapped());
    }
    if (fn) fn();
  }
};

void PostLocked(QObject* d, quint64 id) {
  QMetaObject::invokeMethod(d, "Run", Qt::QueuedConnection, Q_ARG(quint64, id));
}

// Under the lock: the dispatcher of the live application, made on first use.
QObject* DispatcherLocked(State& s) {
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (!s.dispatcher) {
    s.dispatcher = new Dispatcher();
    s.dispatcher->moveToThread(app->thread());
    // Tasks posted before the application existed go first, in their order.
    for (quint64 id : s.early) PostLocked(s.dispatcher, id);
    s.early.clear();
  }
  return s.dispatcher;
}

}  // namespace

void RunOnUiThread(std::function<void()> fn) {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  quint64 id = s.next_id++;
  s.tasks.emplace(id, std::move(fn));
  if (QObject* d = DispatcherLocked(s)) {
    PostLocked(d, id);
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

#include "run_on_ui_thread.moc"
