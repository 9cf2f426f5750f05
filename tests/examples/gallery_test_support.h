#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "examples/app.h"
#include "examples/example_test_support.h"

namespace quenlark::examples::testing_support {

// One application for every test of the run, kept until its end.
class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override { app_ = ExampleApp(); }
  void TearDown() override { app_.reset(); }

 private:
  std::shared_ptr<ui::toolkit::Application> app_;
};
// Inline: registered once however many test files include this header.
[[maybe_unused]] inline testing::Environment* const kAppEnvironment =
    testing::AddGlobalTestEnvironment(new AppEnvironment);

// Children of type T (by dynamic_cast: these widgets carry no meta-object of their own), named
// name when it is not empty.
template <typename T>
std::vector<T*> ChildrenOf(QWidget* w, const char* name = "") {
  std::vector<T*> found;
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(c); t && (!*name || c->objectName() == QString::fromUtf8(name))) {
      found.push_back(t);
    }
  }
  return found;
}
template <typename T>
T* ChildOf(QWidget* w, const char* name = "") {
  auto all = ChildrenOf<T>(w, name);
  EXPECT_EQ(all.size(), 1u) << name;
  return all.empty() ? nullptr : all.front();
}

inline QPushButton* Button(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

template <typename T = QLineEdit>
T* Named(QWidget* w, const char* name) {
  T* found = w->findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

inline QStringList Texts(QWidget* w) {
  QStringList texts;
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  return texts;
}

struct Shown {
  QString title;
  QSize size;
  QStringList texts;  // list rows, when the window has a list
};

// Runs example; once its window is up, records it and closes it. Fails (and closes every
// window) when none shows within a bound.
inline Shown RunAndClose(const std::function<void()>& example,
                         const std::function<void(QWidget*)>& whileShown = {}) {
  ExampleApp();
  Shown shown;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->windowType() != Qt::Window) continue;
      shown.title = w->windowTitle();
      shown.size = w->size();
      if (auto* list = w->findChild<QListWidget*>()) {
        for (int i = 0; i < list->count(); ++i) shown.texts << list->item(i)->text();
      }
      timer.stop();
      if (whileShown) whileShown(w);
      w->close();
      return;
    }
    if (ticks > 500) {
      timer.stop();
      ADD_FAILURE() << "no window was shown";
      for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    }
  });
  timer.start();
  example();
  return shown;
}

}  // namespace quenlark::examples::testing_support
