#include "examples/app.h"

namespace quenlark::examples {

std::shared_ptr<ui::toolkit::Application> ExampleApp() { return ui::toolkit::NewApplication("com.quenlark.examples"); }

}  // namespace quenlark::examples
