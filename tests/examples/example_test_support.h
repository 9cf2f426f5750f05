#pragma once

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <string>

#include "examples/app.h"
#include "support/audio_fixtures.h"
#include "support/qt_events.h"

namespace quenlark::examples::testing_support {

// Runs a test inside a fresh temporary working directory.
class InTempDir {
 public:
  InTempDir() {
    ExampleApp();
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) old_ = buf;
    if (::chdir(dir_.path().c_str()) != 0) std::abort();
  }
  ~InTempDir() { (void)::chdir(old_.c_str()); }
  const test_support::TempDir& dir() const { return dir_; }

 private:
  test_support::TempDir dir_;
  std::string old_;
};

// As a first member: the application exists before any widget member is built.
struct AppFirst {
  AppFirst() { ExampleApp(); }
};

inline void ProcessEvents() {
  ExampleApp();
  test_support::Drain();
}

// The text of the last message box shown over parent ("" when none), and closes them all.
inline QString TakeMessage(QWidget* parent, QString* title = nullptr) {
  QString text;
  for (QMessageBox* box : parent->findChildren<QMessageBox*>()) {
    if (!box->isVisible()) continue;
    text = box->text();
    if (title) *title = box->windowTitle();
    box->close();
  }
  ProcessEvents();
  return text;
}

}  // namespace quenlark::examples::testing_support
