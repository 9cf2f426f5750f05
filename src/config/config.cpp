/*
 * Searches configuration records held in memory and loads them from a file or a text with log
 * records. Loading runs from newConfigFromFile through newConfigFromJSON to DecodeConfigJSON, and
 * an error travels back up the same way in the Result. Searches are linear and return copies, so
 * changing a result leaves the Config as it was.
 */
#include "config/config.h"

#include <fmt/format.h>

#include "logger/logger.h"

namespace quenlark::config {

// A list that was never filled and an empty one look the same here; only the Sounds member itself
// tells them apart.
std::vector<Sound> Collection::GetSounds() const { return Sounds ? *Sounds : std::vector<Sound>{}; }

std::map<std::string, int64_t> Collection::GetStats() const {
  return {{"total_sounds", static_cast<int64_t>(Sounds ? Sounds->size() : 0)}};
}

Result<Sound> Collection::GetSoundByID(std::string_view soundID) const {
  logger::Debug("Finding sound in collection", "soundID", soundID, "collectionID", ID);
  if (Sounds) {
    for (const Sound& s : *Sounds) {
      if (s.ID == soundID) {
        logger::Debug("Sound found", "soundID", soundID, "collectionID", ID);
        return s;
      }
    }
  }
  logger::Warn("Sound not found in collection", "soundID", soundID, "collectionID", ID, "soundsCount",
               Sounds ? Sounds->size() : 0);
  return Fail(fmt::format("sound '{}' not found in collection", soundID));
}

Result<Collection> Config::FindCollection(std::string_view collectionID) const {
  logger::Debug("Finding collection", "collectionID", collectionID);
  for (const Collection& c : Collections) {
    if (c.ID == collectionID) {
      logger::Debug("Collection found", "collectionID", collectionID, "soundsCount",
                    c.Sounds ? c.Sounds->size() : 0);
      return c;
    }
  }
  logger::Warn("Collection not found", "collectionID", collectionID, "availableCollections",
               Collections.size());
  return Fail(fmt::format("collection '{}' not found in configuration", collectionID));
}

Result<Config> newConfigFromJSON(std::string_view text) {
  logger::Debug("Parsing config JSON");
  auto cfg = DecodeConfigJSON(text);
  if (!cfg) {
    logger::Error("Failed to unmarshal config JSON", "error", cfg.error());
    return cfg;
  }
  logger::Debug("Config JSON parsed successfully", "collectionsCount", cfg->Collections.size(),
                "sampleRate", cfg->Audio.SampleRate);
  return cfg;
}

Result<Config> newConfigFromFile(FileSystemInterface& fileSystem, const std::string& configPath) {
  logger::Debug("Loading config from file", "configPath", configPath);
  auto content = fileSystem.FileContent(configPath);
  if (!content) {
    logger::Error("Failed to read config file content", "configPath", configPath, "error", content.error());
    // Two records are logged for a read failure, matching a decode failure, where
    // newConfigFromJSON logs the first and the caller below the second.
    logger::Error("Failed to load config from file", "configPath", configPath, "error", content.error());
    // The error is wrapped anew because content holds a different value type than the
    // Result<Config> returned here.
    return std::unexpected(content.error());
  }
  logger::Debug("Config file content read", "configPath", configPath, "contentLength", content->size());
  // An empty file is read successfully and fails only here, with "unexpected end of JSON input"; a
  // file holding just null decodes to a Config with sample rate 0 and no collections.
  auto cfg = newConfigFromJSON(*content);
  if (!cfg) {
    logger::Error("Failed to load config from file", "configPath", configPath, "error", cfg.error());
  }
  return cfg;
}

}  // namespace quenlark::config
