/*
 * Opens the window of a SoundsFileManager and runs the event loop until it is closed.
 */
#include "examples/app.h"
#include "examples/examples.h"
#include "examples/sounds_file_manager.h"

namespace quenlark::examples {

void EnhancedFileManagerExample() {
  auto app = ExampleApp();
  SoundsFileManager manager(true);
  RunUntilClosed(*app, manager.Window());
}

}  // namespace quenlark::examples
