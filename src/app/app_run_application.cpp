#include "app/app_commands.h"
#include "logger/logger.h"

namespace quenlark::app {

bool runApplication(const std::string& themeName, const std::string& configPath) {
  bool endedEarly = true;
  logger::CapturePanic([&] {
    // The windowed start-up is added with the user interface.
    logger::Warn("Windowed application is not part of this build", "theme", themeName, "configPath",
                 configPath);
  });
  return endedEarly;
}

}  // namespace quenlark::app
