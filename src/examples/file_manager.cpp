/*
 * Runs the sounds file manager in its own window until that window is closed.
 */
#include "examples/app.h"
#include "examples/examples.h"
#include "examples/sounds_file_manager.h"

namespace quenlark::examples {

void FileManagerExample() {
  auto app = ExampleApp();
  SoundsFileManager manager(false);
  RunUntilClosed(*app, manager.Window());
}

}  // namespace quenlark::examples
