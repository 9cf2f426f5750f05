#pragma once

#include <memory>

#include "ui/toolkit/application.h"

namespace quenlark::examples {

// The GUI application every windowed demonstration runs in (made on first use).
std::shared_ptr<ui::toolkit::Application> ExampleApp();

}  // namespace quenlark::examples
