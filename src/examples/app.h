#pragma once

#include <memory>
#include <type_traits>

#include "ui/toolkit/application.h"

class QWidget;

namespace quenlark::examples {

// The GUI application every windowed demonstration runs in (made on first use).
std::shared_ptr<ui::toolkit::Application> ExampleApp();

// Shows the demonstration's main window and runs the event loop until that window is closed.
// Dialogs the window opened, hidden or still shown, do not keep the demonstration running.
void RunUntilClosed(ui::toolkit::Application& app, QWidget* window);
template <typename Ptr>
  requires(!std::is_convertible_v<Ptr, QWidget*>)
void RunUntilClosed(ui::toolkit::Application& app, const Ptr& window) {
  RunUntilClosed(app, &*window);
}

// Runs a demonstration whose main window newWindow makes, once the application exists.
template <typename MakeWindow>
void RunExample(MakeWindow newWindow) {
  auto app = ExampleApp();
  auto window = newWindow();
  RunUntilClosed(*app, window);
}

}  // namespace quenlark::examples
