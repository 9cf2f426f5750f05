#pragma once

// Waiting in Qt tests: header only, for test targets that link Qt6::Test.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace quenlark::test_support {

// Runs posted tasks until cond holds; false after a generous bound (a hang, not a timing).
template <typename Cond>
bool ProcessUntil(Cond cond, int boundMs = 20000) {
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
