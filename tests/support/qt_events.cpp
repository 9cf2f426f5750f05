/*
 * Turns the Qt event loop by hand, for a number of rounds, a length of time or until a condition
 * holds; the condition is tested before the first turn, so one already true returns at once.
 */
#include "support/qt_events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace quenlark::test_support {

void Drain(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    // Outside a running event loop, deleteLater() waits for this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void PumpFor(int ms) { QTest::qWait(ms); }

bool ProcessUntil(const std::function<bool()>& cond, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  return true;
}

}  // namespace quenlark::test_support
