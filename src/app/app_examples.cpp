#include <functional>
#include <map>

#include <fmt/format.h>

#include "app/app_commands.h"
#include "logger/logger.h"

namespace quenlark::app {

namespace {

// Name → demonstration of the examples gallery; filled as the gallery is built.
const std::map<std::string, std::function<void()>>& Examples() {
  static const std::map<std::string, std::function<void()>> examples;
  return examples;
}

}  // namespace

void runExample(const std::vector<std::string>& args) {
  if (args.empty()) {
    logger::PlainLog("No example name given: use \"example <name>\"");
    return;
  }
  const std::string& name = args[0];
  logger::PlainLog(fmt::format("Running example: {}", name));
  auto it = Examples().find(name);
  if (it == Examples().end()) {
    logger::PlainLog(fmt::format("Invalid example: {}", name));
    return;
  }
  it->second();
}

}  // namespace quenlark::app
