/*
 * Registers the metadata, then parses the flags and dispatches one command inside the logger's
 * fault guard. The first word left after the flags picks the command, and run_application stands
 * in when there is none. A flag error exits with 2; help and every dispatched command exit with 0,
 * even an unknown command or an application that ended early.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_commands.h"
#include "app/app_flags.h"
#include "app/app_metadata.h"
#include "config/cmd/list_collections.h"
#include "logger/logger.h"
#include "version/version.h"

namespace {

using namespace quenlark;

void PrintOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Run(int argc, char** argv) {
  logger::Info("Starting Quenlark");
  logger::Debug("Debug mode is enabled");
  const char* logFormat = std::getenv("LOG_FORMAT");
  logger::Debug(fmt::format("Log format: {}", logFormat ? logFormat : ""));

  std::string theme;
  std::string configPath;
  app::FlagSet flags(argc > 0 && argv[0] ? argv[0] : "quenlark");
  flags.String("theme", &theme, "The theme to use");
  flags.String("configPath", &configPath, "The config path to use");
  // With argc at 0 the range is empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  app::FlagSet::Outcome outcome = flags.Parse(args);
  // Usage and error text go to stderr, apart from the version text that PrintOut writes to stdout.
  if (!flags.Output().empty()) std::fputs(flags.Output().c_str(), stderr);
  if (outcome == app::FlagSet::Outcome::Help) return 0;
  if (outcome == app::FlagSet::Outcome::Error) return 2;

  logger::Debug("Parameters:", "theme", theme, "configPath", configPath);

  const std::vector<std::string>& rest = flags.Args();
  const std::string command = rest.empty() ? "run_application" : rest[0];
  if (command == "run_application") {
    app::runApplication(theme, configPath);
  } else if (command == "list") {
    config::cmd::ListCollections(configPath);
  } else if (command == "version") {
    PrintOut(fmt::format("Quenlark version: {}\n", version::Version));
  } else if (command == "version-short") {
    PrintOut(fmt::format("{}\n", version::Version));
  } else if (command == "example") {
    // rest cannot be empty here, because an empty one selects run_application, so begin() + 1 is
    // valid; "example audio" passes just "audio".
    app::runExample(std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else {
    logger::PlainLog(fmt::format("Invalid command: {}", command));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quenlark::app::RegisterMetadata();
  int status = 0;
  quenlark::logger::CapturePanic([&] { status = Run(argc, argv); });
  return status;
}
