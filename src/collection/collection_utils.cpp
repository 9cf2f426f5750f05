/*
 * Turns the configuration file into a Config and back, each time as a whole. Loading reads the
 * text and then decodes it; saving encodes first and then writes. Each step that fails is logged
 * and returned with a prefix naming the step, and ends the call. No lock is taken here, so callers
 * that need one must hold it around both calls.
 */
#include "collection/collection_utils.h"

#include "logger/logger.h"

namespace quenlark::collection {

Result<config::Config> LoadCollectionConfig(const std::string& configPath, config::FileSystemInterface& fileSystem) {
  logger::Debug("Loading collection config from file", "configPath", configPath);
  // Refused before the file system is asked, so an unset path gives its own error rather than a
  // read failure.
  if (configPath.empty()) {
    logger::Error("Config path is not set");
    return Fail("config path is not set");
  }
  auto content = fileSystem.FileContent(configPath);
  if (!content) {
    logger::Error("Failed to read collection config file", "configPath", configPath, "error", content.error());
    return FailWrap("failed to read config file", content.error());
  }
  logger::Debug("Parsing collection config JSON", "configPath", configPath, "contentLength", content->size());
  auto cfg = config::DecodeConfigJSON(*content);
  if (!cfg) {
    logger::Error("Failed to parse collection config JSON", "configPath", configPath, "error", cfg.error());
    return FailWrap("failed to parse config JSON", cfg.error());
  }
  logger::Debug("Collection config loaded successfully", "configPath", configPath, "collectionsCount",
                cfg->Collections.size(), "sampleRate", cfg->Audio.SampleRate);
  return cfg;
}

Status SaveCollectionConfig(const config::Config& cfg, const std::string& configPath,
                            config::FileSystemInterface& fileSystem) {
  logger::Debug("Saving collection config to file", "configPath", configPath, "collectionsCount",
                cfg.Collections.size());
  if (configPath.empty()) {
    logger::Error("Config path is not set");
    return Fail("config path is not set");
  }
  // Encoded completely before the file is touched: a configuration that cannot be encoded leaves
  // the stored one as it was.
  auto data = config::EncodeConfigJSON(cfg);
  if (!data) {
    logger::Error("Failed to marshal collection config", "configPath", configPath, "error", data.error());
    return FailWrap("failed to marshal config", data.error());
  }
  logger::Debug("Writing collection config file", "configPath", configPath, "jsonDataLength", data->size());
  if (auto ok = fileSystem.WriteFile(configPath, *data); !ok) {
    logger::Error("Failed to write collection config file", "configPath", configPath, "error", ok.error());
    return FailWrap("failed to write config file", ok.error());
  }
  logger::Info("Collection config saved successfully", "configPath", configPath, "collectionsCount",
               cfg.Collections.size());
  return {};
}

}  // namespace quenlark::collection
