/*
 * Loads the collections through a collection service and prints one text on standard output: the
 * names, a notice that there are none, or the load error. The function returns nothing, so a
 * caller cannot tell these outcomes apart.
 */
#include "config/cmd/list_collections.h"

#include <cstdio>

#include <fmt/format.h>

#include "collection/collection_service.h"

namespace quenlark::config::cmd {

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void ListCollections(const std::string& configPath) {
  // The command writes nothing, so a repair the file needs is only reported.
  auto service = collection::NewCollectionService(configPath, collection::Reads::WriteNothing);
  auto collections = service->GetCollections();
  if (!collections) {
    Print(fmt::format("Error loading configuration: {}", collections.error().message()));
    return;
  }
  if (collections->empty()) {
    // The path comes from the service because configPath may be empty, which stands for the
    // default location.
    Print(fmt::format("No collections found in configuration file: {}", service->GetConfigFilePath()));
    return;
  }
  std::string out = "Available collections:\n";
  for (const auto& c : *collections) out += fmt::format("  - {}\n", c.Name);
  Print(out);
}

}  // namespace quenlark::config::cmd
