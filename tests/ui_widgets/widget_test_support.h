#pragma once

#include <QCoreApplication>

#include "ui/toolkit/application.h"

namespace quenlark::ui::widgets::testing {

inline std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.widgets.test"); }

// Runs what is queued for the UI thread (posted tasks included).
inline void Drain() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace quenlark::ui::widgets::testing
