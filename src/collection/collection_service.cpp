/*
 * Reads and edits the collections and sounds of one configuration file, loading the whole file for
 * each operation. A change goes through editConfig, which loads, runs a lambda on the decoded
 * Config and saves; a lambda that fails stops it before the save. Reads call loadConfig and return
 * part of the result. The place where the lock is kept decides how long it lasts: in the Loaded
 * value for a lone call, or in a local variable of WithLock, reached through held_, for a series
 * of calls.
 */
#include "collection/collection_service.h"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "collection/collection_utils.h"
#include "collection/id_generator.h"
#include "config/app_config_service.h"
#include "config/config_lock.h"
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

// Index of the first sound with this ID, or -1, also when the collection has no list. A result of
// 0 or more therefore proves that Sounds has a value and may be dereferenced.
std::ptrdiff_t IndexOfSound(const Collection& c, const std::string& id) {
  if (!c.Sounds) return -1;
  for (std::size_t i = 0; i < c.Sounds->size(); ++i) {
    if ((*c.Sounds)[i].ID == id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// An instance with held_ set is the short-lived one made by WithLock; it must not be used after
// that call, since held_ points to a local variable there.
class collectionService final : public CollectionService {
 public:
  // held: where a WithLock keeps the lock its calls share; nullptr for a service of its own.
  collectionService(std::shared_ptr<config::AppConfigService> appConfig,
                    std::shared_ptr<config::FileSystemInterface> fileSystem, Reads reads,
                    std::optional<config::ConfigLock>* held = nullptr)
      : appConfig_(std::move(appConfig)), fileSystem_(std::move(fileSystem)), reads_(reads), held_(held) {}

  Status WithLock(const std::function<Status(CollectionService&)>& change) override {
    // A nested call joins the lock already shared rather than waiting for one that this thread
    // holds.
    if (held_ != nullptr) return change(*this);
    // Starts empty: the first load made by change fills it, a save empties it, and whatever is
    // left goes when this function returns. Declared before locked, so that it outlives the
    // pointer to it.
    std::optional<config::ConfigLock> lock;
    collectionService locked(appConfig_, fileSystem_, reads_, &lock);
    return change(locked);
  }

  Status CreateCollection(const Collection& collection) override {
    // A copy, because the ID may be filled in. This is done before any load, so an exception from
    // the generator leaves nothing locked or half changed.
    Collection c = collection;
    if (c.ID.empty()) c.ID = GenerateCollectionID();
    logger::Debug("Creating collection", "collectionID", c.ID, "collectionName", c.Name);
    auto st = editConfig(
        "creating collection",
        [&](Config& cfg) -> Status {
          // Checked on the configuration just loaded, under the lock that also covers the save, so
          // no other service can add the same ID in between. The IDs of the sounds in c are not
          // checked.
          if (IndexOfCollection(cfg, c.ID) >= 0) {
            logger::Warn("Collection already exists", "collectionID", c.ID);
            return Fail(fmt::format("collection with ID '{}' already exists", c.ID));
          }
          cfg.Collections.push_back(c);
          return {};
        },
        "collectionID", c.ID);
    if (!st) return st;
    logger::Info("Collection created successfully", "collectionID", c.ID, "collectionName", c.Name, "soundsCount",
                 CountOf(c.Sounds));
    return {};
  }

  Status UpdateCollection(const Collection& collection) override {
    const std::string& id = collection.ID;
    logger::Debug("Updating collection", "collectionID", id, "collectionName", collection.Name);
    auto st = editConfig(
        "updating collection",
        [&](Config& cfg) -> Status {
          // The pointer leads into cfg, so the assignment replaces the element where it stands and
          // keeps the order. A collection without Sounds drops the stored list.
          auto target = collectionOrWarn(cfg, id, "Collection not found for update");
          if (!target) return Fail(std::move(target.error()));
          **target = collection;
          return {};
        },
        "collectionID", id);
    if (!st) return st;
    logger::Info("Collection updated successfully", "collectionID", id, "collectionName", collection.Name,
                 "soundsCount", CountOf(collection.Sounds));
    return {};
  }

  Status DeleteCollection(const std::string& collectionID) override {
    logger::Debug("Deleting collection", "collectionID", collectionID);
    auto st = editConfig(
        "deleting collection",
        [&](Config& cfg) -> Status {
          auto target = collectionOrWarn(cfg, collectionID, "Collection not found for deletion");
          if (!target) return Fail(std::move(target.error()));
          // The distance from the start of the array is the index: for the third collection it is
          // 2, and begin() + 2 is erased. A later collection with the same ID stays.
          cfg.Collections.erase(cfg.Collections.begin() + (*target - cfg.Collections.data()));
          return {};
        },
        "collectionID", collectionID);
    if (!st) return st;
    logger::Info("Collection deleted successfully", "collectionID", collectionID);
    return {};
  }

  Result<std::vector<Collection>> GetCollections() override {
    logger::Debug("Getting collections");
    auto cfg = loadConfig(false);
    if (!cfg) {
      logger::Error("Failed to load config for getting collections", "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    logger::Debug("Collections retrieved", "collectionsCount", cfg->config.Collections.size());
    // Moved out without a copy, as cfg is local; its lock, if it holds one, goes on return.
    return std::move(cfg->config.Collections);
  }

  std::string GetConfigFilePath() const override { return appConfig_->GetConfigFilePath(); }

  Result<std::vector<Sound>> GetSounds(const std::string& collectionID) override {
    logger::Debug("Getting sounds", "collectionID", collectionID);
    auto cfg = loadConfig(false);
    if (!cfg) {
      logger::Error("Failed to load config for getting sounds", "collectionID", collectionID, "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    auto found = cfg->config.FindCollection(collectionID);
    if (!found) {
      logger::Error("Failed to find collection for getting sounds", "collectionID", collectionID, "error",
                    found.error());
      return FailWrap("failed to find collection", found.error());
    }
    logger::Debug("Sounds retrieved", "collectionID", collectionID, "soundsCount", CountOf(found->Sounds));
    // A collection without a list gives an empty vector, so callers cannot tell the two apart.
    return found->Sounds ? std::move(*found->Sounds) : std::vector<Sound>{};
  }

  Status CreateSound(const std::string& collectionID, const Sound& sound) override {
    Sound s = sound;
    if (s.ID.empty()) s.ID = GenerateSoundID();
    logger::Debug("Creating sound", "collectionID", collectionID, "soundID", s.ID, "soundLabel", s.Label);
    auto st = editConfig(
        "creating sound",
        [&](Config& cfg) -> Status {
          auto found = cfg.FindCollection(collectionID);
          if (!found) {
            logger::Error("Failed to find collection for creating sound", "collectionID", collectionID, "soundID",
                          s.ID, "error", found.error());
            return FailWrap("failed to find collection", found.error());
          }
          // Looked up by index to get a reference into cfg itself, which the save will write. The
          // cast relies on the successful lookup above: a -1 would become a huge index.
          Collection& target = cfg.Collections[static_cast<std::size_t>(IndexOfCollection(cfg, collectionID))];
          // Sound IDs need to be unique only within their collection; the others are not searched.
          if (IndexOfSound(target, s.ID) >= 0) {
            logger::Warn("Sound already exists in collection", "collectionID", collectionID, "soundID", s.ID);
            return Fail(fmt::format("sound with ID '{}' already exists in collection '{}'", s.ID, collectionID));
          }
          // An absent list must exist before push_back may reach through the optional.
          if (!target.Sounds) target.Sounds.emplace();
          target.Sounds->push_back(s);
          return {};
        },
        "collectionID", collectionID, "soundID", s.ID);
    if (!st) return st;
    logger::Info("Sound created successfully", "collectionID", collectionID, "soundID", s.ID, "soundLabel", s.Label);
    return {};
  }

  Status UpdateSound(const std::string& collectionID, const Sound& sound) override {
    logger::Debug("Updating sound", "collectionID", collectionID, "soundID", sound.ID, "soundLabel", sound.Label);
    auto st = editConfig(
        "updating sound",
        [&](Config& cfg) -> Status {
          // sound.ID is the search key, so an update cannot change an ID, and an empty one is
          // looked up as it is rather than replaced by a new one.
          auto target = soundOrWarn(cfg, collectionID, sound.ID, "Collection not found for updating sound",
                                    "Sound not found in collection for update");
          if (!target) return Fail(std::move(target.error()));
          *target->sound = sound;
          return {};
        },
        "collectionID", collectionID, "soundID", sound.ID);
    if (!st) return st;
    logger::Info("Sound updated successfully", "collectionID", collectionID, "soundID", sound.ID, "soundLabel",
                 sound.Label);
    return {};
  }

  Status DeleteSound(const std::string& collectionID, const std::string& soundID) override {
    logger::Debug("Deleting sound", "collectionID", collectionID, "soundID", soundID);
    auto st = editConfig(
        "deleting sound",
        [&](Config& cfg) -> Status {
          auto target = soundOrWarn(cfg, collectionID, soundID, "Collection not found for deleting sound",
                                    "Sound not found in collection for deletion");
          if (!target) return Fail(std::move(target.error()));
          // Sounds has a value here, because soundOrWarn found an element in it. Erasing the last
          // sound leaves an empty list, not an absent one.
          std::vector<Sound>& sounds = *target->collection->Sounds;
          sounds.erase(sounds.begin() + (target->sound - sounds.data()));
          return {};
        },
        "collectionID", collectionID, "soundID", soundID);
    if (!st) return st;
    logger::Info("Sound deleted successfully", "collectionID", collectionID, "soundID", soundID);
    return {};
  }

 private:
  // Every change has one shape: load the file, let change edit it, save it whole. A failed
  // change is returned as it is and nothing is saved. The two failure records are "Failed to
  // load config for <action>" and "Failed to save config after <action>", each with ids and
  // then the error.
  template <typename Change, typename... Ids>
  Status editConfig(std::string_view action, Change&& change, const Ids&... ids) {
    // Tested before the load, so a refused change reads nothing. Outside WithLock the same service
    // may change the file, since loadConfig then takes an exclusive lock.
    if (held_ != nullptr && reads_ == Reads::WriteNothing) {
      // Its lock is a shared one, which two such services may hold at once.
      logger::Error("Refused a change to a configuration held for reading only", ids...);
      return Fail("no change can be saved while the configuration is held for reading only");
    }
    // For a lone call cfg also owns the lock, so it must live until the save has ended. Let go
    // earlier, another service could save in between and this save would overwrite its change.
    auto cfg = loadConfig(true);
    if (!cfg) {
      logger::Error(fmt::format("Failed to load config for {}", action), ids..., "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    // Not logged here, as the lambdas log their own failures. The edited copy is dropped, so a
    // half-made change never reaches the file.
    if (auto changed = change(cfg->config); !changed) return changed;
    if (auto ok = saveConfig(cfg->config); !ok) {
      logger::Error(fmt::format("Failed to save config after {}", action), ids..., "error", ok.error());
      return ok;
    }
    return {};
  }

  // The first collection with this ID, or the "not found" error after a warning.
  static Result<Collection*> collectionOrWarn(Config& cfg, const std::string& id, std::string_view warning) {
    const std::ptrdiff_t i = IndexOfCollection(cfg, id);
    if (i < 0) {
      logger::Warn(warning, "collectionID", id);
      return Fail(fmt::format("collection with ID '{}' not found", id));
    }
    // Points into cfg: use it before Collections gains or loses an element.
    return &cfg.Collections[static_cast<std::size_t>(i)];
  }

  struct SoundPlace {
    Collection* collection;
    Sound* sound;
  };
  // The first sound with soundID in the first collection with collectionID, or the "not
  // found" error of whichever is missing after its warning.
  static Result<SoundPlace> soundOrWarn(Config& cfg, const std::string& collectionID, const std::string& soundID,
                                        std::string_view noCollection, std::string_view noSound) {
    auto c = collectionOrWarn(cfg, collectionID, noCollection);
    if (!c) return Fail(std::move(c.error()));
    const std::ptrdiff_t i = IndexOfSound(**c, soundID);
    if (i < 0) {
      logger::Warn(noSound, "collectionID", collectionID, "soundID", soundID);
      return Fail(fmt::format("sound with ID '{}' not found in collection '{}'", soundID, collectionID));
    }
    return SoundPlace{*c, &(*(*c)->Sounds)[static_cast<std::size_t>(i)]};
  }

  // The decoded file, and the lock that a change holds until its save has ended (inside
  // WithLock, the lock is held by the WithLock instead).
  struct Loaded {
    // Has a value whenever a lone service gets a Loaded back, since an empty path, the one case
    // that takes no lock, fails to load.
    std::optional<config::ConfigLock> lock;
    Config config;
  };

  // Takes the lock, deals with an interrupted save, then reads, in that order, so that the file is
  // not read while another service is saving it. With Reads::Repair the lock is exclusive and the
  // file is repaired. With Reads::WriteNothing a read takes a shared lock and only reports, while
  // a lone change still locks exclusively and repairs. An error at any step ends the load.
  Result<Loaded> loadConfig(bool forChange) {
    std::string path = appConfig_->GetConfigFilePath();
    logger::Debug("Loading collection config", "configPath", path);
    auto fail = [&](Error err) -> Result<Loaded> {
      logger::Error("Failed to load collection config", "configPath", path, "error", err);
      return Fail(std::move(err));
    };
    Loaded loaded;
    // Inside WithLock every load may be followed by a change, but for a service that writes
    // nothing, whose WithLock refuses changes.
    const bool repair = reads_ == Reads::Repair || (forChange && held_ == nullptr);
    std::optional<config::ConfigLock>& lock = held_ != nullptr ? *held_ : loaded.lock;
    std::optional<std::string> keptCopy;  // a copy of an interrupted save that stays beside the file
    for (int attempt = 0;; ++attempt) {
      // Skipped when an earlier call of the same WithLock still holds the lock. An empty path has
      // nothing to lock and is left for LoadCollectionConfig to refuse.
      if (!path.empty() && !lock) {
        using Mode = config::ConfigLock::Mode;
        auto taken = config::ConfigLock::Take(path, repair ? Mode::Exclusive : Mode::Shared);
        if (!taken) return fail(std::move(taken.error()));
        lock.emplace(std::move(*taken));
        if (!repair) {
          keptCopy = config::ReportInterruptedSave(path);
        } else if (auto kept = config::RepairInterruptedSave(path); !kept) {
          return fail(std::move(kept.error()));
        } else {
          keptCopy = std::move(*kept);
        }
      }
      auto cfg = LoadCollectionConfig(path, *fileSystem_);
      if (!cfg) return fail(config::NamingKeptCopy(std::move(cfg.error()), keptCopy));
      // Taken while there was no file, the lock does not cover the one that came meanwhile:
      // take that file's own and read it again.
      if (lock && lock->OnFolder() && attempt < 3) {
        // Must be emptied, or the next round would skip taking a lock. Attempts 0, 1 and 2 may
        // come here; attempt 3 keeps what it read, so the file is loaded at most four times.
        lock.reset();
        continue;
      }
      logger::Debug("Collection config loaded", "configPath", path, "collectionsCount", cfg->Collections.size());
      loaded.config = std::move(*cfg);
      return loaded;
    }
  }

  // Expects the lock from loadConfig to be held. A WithLock's lock is let go even when the save
  // fails, so its next call locks and reads afresh; a lone call's lock stays in editConfig until
  // that returns.
  Status saveConfig(const Config& cfg) {
    std::string path = appConfig_->GetConfigFilePath();
    logger::Debug("Saving collection config", "configPath", path, "collectionsCount", cfg.Collections.size());
    auto ok = SaveCollectionConfig(cfg, path, *fileSystem_);
    // A save by a rename leaves the held lock on the file it replaced: the next load of a
    // WithLock takes the new file's.
    if (held_ != nullptr) held_->reset();
    if (!ok) {
      logger::Error("Failed to save collection config", "configPath", path, "error", ok.error());
      return ok;
    }
    logger::Debug("Collection config saved", "configPath", path);
    return {};
  }

  std::shared_ptr<config::AppConfigService> appConfig_;
  std::shared_ptr<config::FileSystemInterface> fileSystem_;
  const Reads reads_;
  // Not owned. The pointer is fixed, but loadConfig fills the optional behind it and saveConfig
  // empties it.
  std::optional<config::ConfigLock>* const held_;
};

}  // namespace

// Leaves held_ null, so each call locks for itself unless it is made through WithLock. No
// configuration is loaded here: an unreadable file shows up as an error of the first operation.
std::unique_ptr<CollectionService> NewCollectionService(const std::string& configPath, Reads reads) {
  auto appConfig = config::NewAppConfigService(configPath);
  auto fileSystem = config::NewFileSystem();
  logger::Debug("CollectionService initialized", "configPath", configPath);
  return std::make_unique<collectionService>(std::move(appConfig), std::move(fileSystem), reads);
}

}  // namespace quenlark::collection
