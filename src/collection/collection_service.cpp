#include "collection/collection_service.h"

#include <fmt/format.h>

#include "collection/collection_utils.h"
#include "collection/id_generator.h"
#include "config/app_config_service.h"
#include "config/file_system.h"
#include "logger/logger.h"

namespace quenlark::collection {

namespace {

using config::Collection;
using config::Config;
using config::Sound;

std::size_t CountOf(const std::optional<std::vector<Sound>>& sounds) { return sounds ? sounds->size() : 0; }

// Index of the first collection with this ID, or -1.
std::ptrdiff_t IndexOfCollection(const Config& cfg, const std::string& id) {
  for (std::size_t i = 0; i < cfg.Collections.size(); ++i) {
    if (cfg.Collections[i].ID == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::ptrdiff_t IndexOfSound(const Collection& c, const std::string& id) {
  if (!c.Sounds) return -1;
  for (std::size_t i = 0; i < c.Sounds->size(); ++i) {
    if ((*c.Sounds)[i].ID == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

class collectionService final : public CollectionService {
 public:
  collectionService(std::unique_ptr<config::AppConfigService> appConfig,
                    std::unique_ptr<config::FileSystemInterface> fileSystem)
      : appConfig_(std::move(appConfig)), fileSystem_(std::move(fileSystem)) {}

  Status CreateCollection(const Collection& collection) override {
    Collection c = collection;
    if (c.ID.empty()) c.ID = GenerateCollectionID();
    logger::Debug("Creating collection", "collectionID", c.ID, "collectionName", c.Name);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for creating collection", "collectionID", c.ID, "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    if (IndexOfCollection(*cfg, c.ID) >= 0) {
      logger::Warn("Collection already exists", "collectionID", c.ID);
      return Fail(fmt::format("collection with ID '{}' already exists", c.ID));
    }
    std::size_t soundsCount = CountOf(c.Sounds);
    std::string id = c.ID, name = c.Name;
    cfg->Collections.push_back(std::move(c));
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after creating collection", "collectionID", id, "error", ok.error());
      return ok;
    }
    logger::Info("Collection created successfully", "collectionID", id, "collectionName", name, "soundsCount",
                 soundsCount);
    return {};
  }

  Status UpdateCollection(const Collection& collection) override {
    const std::string& id = collection.ID;
    logger::Debug("Updating collection", "collectionID", id, "collectionName", collection.Name);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for updating collection", "collectionID", id, "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    std::ptrdiff_t i = IndexOfCollection(*cfg, id);
    if (i < 0) {
      logger::Warn("Collection not found for update", "collectionID", id);
      return Fail(fmt::format("collection with ID '{}' not found", id));
    }
    cfg->Collections[static_cast<std::size_t>(i)] = collection;
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after updating collection", "collectionID", id, "error", ok.error());
      return ok;
    }
    logger::Info("Collection updated successfully", "collectionID", id, "collectionName", collection.Name,
                 "soundsCount", CountOf(collection.Sounds));
    return {};
  }

  Status DeleteCollection(const std::string& collectionID) override {
    logger::Debug("Deleting collection", "collectionID", collectionID);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for deleting collection", "collectionID", collectionID, "error",
                    cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    std::ptrdiff_t i = IndexOfCollection(*cfg, collectionID);
    if (i < 0) {
      logger::Warn("Collection not found for deletion", "collectionID", collectionID);
      return Fail(fmt::format("collection with ID '{}' not found", collectionID));
    }
    cfg->Collections.erase(cfg->Collections.begin() + i);
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after deleting collection", "collectionID", collectionID, "error",
                    ok.error());
      return ok;
    }
    logger::Info("Collection deleted successfully", "collectionID", collectionID);
    return {};
  }

  Result<std::vector<Collection>> GetCollections() override {
    logger::Debug("Getting collections");
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for getting collections", "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    logger::Debug("Collections retrieved", "collectionsCount", cfg->Collections.size());
    return std::move(cfg->Collections);
  }

  std::string GetConfigFilePath() const override { return appConfig_->GetConfigFilePath(); }

  Result<std::vector<Sound>> GetSounds(const std::string& collectionID) override {
    logger::Debug("Getting sounds", "collectionID", collectionID);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for getting sounds", "collectionID", collectionID, "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    auto found = cfg->FindCollection(collectionID);
    if (!found) {
      logger::Error("Failed to find collection for getting sounds", "collectionID", collectionID, "error",
                    found.error());
      return FailWrap("failed to find collection", found.error());
    }
    logger::Debug("Sounds retrieved", "collectionID", collectionID, "soundsCount", CountOf(found->Sounds));
    return found->Sounds ? std::move(*found->Sounds) : std::vector<Sound>{};
  }

  Status CreateSound(const std::string& collectionID, const Sound& sound) override {
    Sound s = sound;
    if (s.ID.empty()) s.ID = GenerateSoundID();
    logger::Debug("Creating sound", "collectionID", collectionID, "soundID", s.ID, "soundLabel", s.Label);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for creating sound", "collectionID", collectionID, "soundID", s.ID,
                    "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    auto found = cfg->FindCollection(collectionID);
    if (!found) {
      logger::Error("Failed to find collection for creating sound", "collectionID", collectionID, "soundID", s.ID,
                    "error", found.error());
      return FailWrap("failed to find collection", found.error());
    }
    Collection& target = cfg->Collections[static_cast<std::size_t>(IndexOfCollection(*cfg, collectionID))];
    if (IndexOfSound(target, s.ID) >= 0) {
      logger::Warn("Sound already exists in collection", "collectionID", collectionID, "soundID", s.ID);
      return Fail(fmt::format("sound with ID '{}' already exists in collection '{}'", s.ID, collectionID));
    }
    std::string id = s.ID, label = s.Label;
    if (!target.Sounds) target.Sounds.emplace();
    target.Sounds->push_back(std::move(s));
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after creating sound", "collectionID", collectionID, "soundID", id,
                    "error", ok.error());
      return ok;
    }
    logger::Info("Sound created successfully", "collectionID", collectionID, "soundID", id, "soundLabel", label);
    return {};
  }

  Status UpdateSound(const std::string& collectionID, const Sound& sound) override {
    logger::Debug("Updating sound", "collectionID", collectionID, "soundID", sound.ID, "soundLabel", sound.Label);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for updating sound", "collectionID", collectionID, "soundID", sound.ID,
                    "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    std::ptrdiff_t ci = IndexOfCollection(*cfg, collectionID);
    if (ci < 0) {
      logger::Warn("Collection not found for updating sound", "collectionID", collectionID);
      return Fail(fmt::format("collection with ID '{}' not found", collectionID));
    }
    Collection& target = cfg->Collections[static_cast<std::size_t>(ci)];
    std::ptrdiff_t si = IndexOfSound(target, sound.ID);
    if (si < 0) {
      logger::Warn("Sound not found in collection for update", "collectionID", collectionID, "soundID", sound.ID);
      return Fail(fmt::format("sound with ID '{}' not found in collection '{}'", sound.ID, collectionID));
    }
    (*target.Sounds)[static_cast<std::size_t>(si)] = sound;
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after updating sound", "collectionID", collectionID, "soundID",
                    sound.ID, "error", ok.error());
      return ok;
    }
    logger::Info("Sound updated successfully", "collectionID", collectionID, "soundID", sound.ID, "soundLabel",
                 sound.Label);
    return {};
  }

  Status DeleteSound(const std::string& collectionID, const std::string& soundID) override {
    logger::Debug("Deleting sound", "collectionID", collectionID, "soundID", soundID);
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config for deleting sound", "collectionID", collectionID, "soundID", soundID,
                    "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    std::ptrdiff_t ci = IndexOfCollection(*cfg, collectionID);
    if (ci < 0) {
      logger::Warn("Collection not found for deleting sound", "collectionID", collectionID);
      return Fail(fmt::format("collection with ID '{}' not found", collectionID));
    }
    Collection& target = cfg->Collections[static_cast<std::size_t>(ci)];
    std::ptrdiff_t si = IndexOfSound(target, soundID);
    if (si < 0) {
      logger::Warn("Sound not found in collection for deletion", "collectionID", collectionID, "soundID", soundID);
      return Fail(fmt::format("sound with ID '{}' not found in collection '{}'", soundID, collectionID));
    }
    target.Sounds->erase(target.Sounds->begin() + si);
    if (auto ok = saveConfig(*cfg); !ok) {
      logger::Error("Failed to save config after deleting sound", "collectionID", collectionID, "soundID", soundID,
                    "error", ok.error());
      return ok;
    }
    logger::Info("Sound deleted successfully", "collectionID", collectionID, "soundID", soundID);
    return {};
  }

 private:
  Result<Config> loadConfig() {
    std::string path = appConfig_->GetConfigFilePath();
    logger::Debug("Loading collection config", "configPath", path);
    auto cfg = LoadCollectionConfig(path, *fileSystem_);
    if (!cfg) {
      logger::Error("Failed to load collection config", "configPath", path, "error", cfg.error());
      return cfg;
    }
    logger::Debug("Collection config loaded", "configPath", path, "collectionsCount", cfg->Collections.size());
    return cfg;
  }

  Status saveConfig(const Config& cfg) {
    std::string path = appConfig_->GetConfigFilePath();
    logger::Debug("Saving collection config", "configPath", path, "collectionsCount", cfg.Collections.size());
    if (auto ok = SaveCollectionConfig(cfg, path, *fileSystem_); !ok) {
      logger::Error("Failed to save collection config", "configPath", path, "error", ok.error());
      return ok;
    }
    logger::Debug("Collection config saved", "configPath", path);
    return {};
  }

  std::unique_ptr<config::AppConfigService> appConfig_;
  std::unique_ptr<config::FileSystemInterface> fileSystem_;
};

}  // namespace

std::unique_ptr<CollectionService> NewCollectionService(const std::string& configPath) {
  auto appConfig = config::NewAppConfigService(configPath);
  auto fileSystem = config::NewFileSystem();
  logger::Debug("CollectionService initialized", "configPath", configPath);
  return std::make_unique<collectionService>(std::move(appConfig), std::move(fileSystem));
}

}  // namespace quenlark::collection
