#pragma once

#include <string>

#include "config/config.h"
#include "config/file_system.h"
#include "core/error.h"

namespace quenlark::collection {

// Reads and decodes the whole configuration file. Never creates a missing file.
Result<config::Config> LoadCollectionConfig(const std::string& configPath, config::FileSystemInterface& fileSystem);

// Encodes the whole configuration and replaces the file with it (through WriteFile, so a failed
// write leaves the previous file whole). The folder is not created.
Status SaveCollectionConfig(const config::Config& cfg, const std::string& configPath,
                            config::FileSystemInterface& fileSystem);

}  // namespace quenlark::collection
