#pragma once

#include <string>

namespace quenlark::config::cmd {

// The `list` command: prints the stored collection names on standard output, or why there are
// none. configPath is the -configPath text (empty: the default location). Never creates the file.
void ListCollections(const std::string& configPath);

}  // namespace quenlark::config::cmd
