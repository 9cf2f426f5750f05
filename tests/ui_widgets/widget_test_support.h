/*
 * Gives the widget tests an application under one fixed id and brings Drain into their namespace.
 */
#pragma once

#include <QCoreApplication>

#include "support/qt_events.h"
#include "ui/toolkit/application.h"

namespace quenlark::ui::widgets::testing {

inline std::shared_ptr<toolkit::Application> App() { return toolkit::NewApplication("com.quenlark.widgets.test"); }

using test_support::Drain;

}  // namespace quenlark::ui::widgets::testing
