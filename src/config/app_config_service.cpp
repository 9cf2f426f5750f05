/*
 * Serves the configured sample rate, making the configuration file from the built-in default text
 * when it is not there yet. The path is settled once, when the service is built, and an empty path
 * stands for one that could not be found. Each query then goes through the whole chain again under
 * one lock: make the file if absent, repair what an interrupted save left, parse. No parsed
 * configuration is kept between calls, so an edit on disk shows in the next answer.
 */
#include "config/app_config_service.h"

#include "config/config.h"
#include "config/config_lock.h"
#include "logger/logger.h"

namespace quenlark::config {

namespace {

class appConfigService final : public AppConfigService {
 public:
  // Takes sole ownership of fileSystem, which must not be null: loading dereferences it without a
  // check.
  appConfigService(std::unique_ptr<FileSystemInterface> fileSystem, std::string configPath)
      : fileSystem_(std::move(fileSystem)), configPath_(std::move(configPath)) {}

  // Empty when no path was given and detection failed, so a caller has to allow for that.
  std::string GetConfigFilePath() const override { return configPath_; }

  Result<int64_t> GetSampleRate() override {
    logger::Debug("Getting sample rate from config", "configPath", configPath_);
    // Tested before loading, because the lock, the folders and the default file are all placed by
    // this path.
    if (configPath_.empty()) {
      logger::Error("Config path is not set");
      return Fail("config path is not set");
    }
    auto cfg = loadConfig();
    if (!cfg) {
      logger::Error("Failed to load config", "configPath", configPath_, "error", cfg.error());
      return FailWrap("failed to load config", cfg.error());
    }
    logger::Debug("Sample rate retrieved", "configPath", configPath_, "sampleRate", cfg->Audio.SampleRate);
    // Passed on as parsed, with no range check at this point.
    return cfg->Audio.SampleRate;
  }

 private:
  Status ensureConfig() {
    logger::Debug("Ensuring config exists", "configPath", configPath_);
    auto ok = EnsureConfigExists(configPath_, *fileSystem_);
    if (!ok) {
      logger::Error("Failed to ensure config exists", "configPath", configPath_, "error", ok.error());
      return ok;
    }
    logger::Debug("Config exists or was created", "configPath", configPath_);
    return {};
  }

  // Held from the check for the file to the end of the read, so that the default file is made
  // once and no change of another program is replaced by it. Its folders are made before the
  // lock is taken, so that every program making the file locks that same folder.
  Result<Config> loadConfig() {
    logger::Debug("Loading config from file", "configPath", configPath_);
    // Exclusive although the caller only wants to read, since the steps below may write the
    // default file. The lock is a local, so every return releases it.
    auto lock = ConfigLock::Take(configPath_, ConfigLock::Mode::Exclusive, ConfigLock::kWait,
                                 ConfigLock::Absent::MakeFolders);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto ok = ensureConfig(); !ok) {
      logger::Error("Failed to ensure config exists", "configPath", configPath_, "error", ok.error());
      return FailWrap("failed to ensure config exists", ok.error());
    }
    // Saves killed part way leave temporary files and copies of the old text beside it.
    auto kept = RepairInterruptedSave(configPath_);
    if (!kept) return std::unexpected(std::move(kept.error()));
    auto cfg = newConfigFromFile(*fileSystem_, configPath_);
    // What the repair returned is used only when parsing fails, to add to that error; a successful
    // load drops it.
    if (!cfg) return std::unexpected(NamingKeptCopy(std::move(cfg.error()), *kept));
    logger::Debug("Config loaded successfully", "configPath", configPath_, "collectionsCount",
                  cfg->Collections.size());
    return cfg;
  }

  std::unique_ptr<FileSystemInterface> fileSystem_;
  std::string configPath_;
};

}  // namespace

// A non-empty configPath wins and comes back unchanged, without a check that it exists:
// "conf/app.cfg" stays relative. Failed detection is logged and gives an empty string, not an
// error, so callers must test for empty.
std::string ResolveConfigPath(std::string_view configPath, const osDetectInterface& detector) {
  std::string resolved;
  if (!configPath.empty()) {
    logger::Debug("Using explicit config path", "path", configPath);
    resolved = std::string(configPath);
  } else {
    logger::Debug("Auto-detecting config path");
    auto detected = detector.ConfigPath(kAppName);
    if (!detected) {
      logger::Warn("Failed to auto-detect config path", "error", detected.error());
    } else {
      logger::Debug("Config path auto-detected", "path", *detected);
      resolved = std::move(*detected);
    }
  }
  if (!resolved.empty()) {
    logger::Debug("Config path resolved", "resolvedPath", resolved);
  } else {
    logger::Warn("Config path resolution failed, using empty path");
  }
  return resolved;
}

// Only existence is checked, so an existing file is left alone even if it is empty or malformed,
// and a second call changes nothing. The check and the write are separate steps: where other
// programs use the same file, hold the lock around this call as loadConfig does.
Status EnsureConfigExists(const std::string& configPath, FileSystemInterface& fileSystem) {
  logger::Debug("Checking if config file exists", "configPath", configPath);
  if (fileSystem.FileExists(configPath)) {
    logger::Debug("Config file already exists", "configPath", configPath);
    return {};
  }
  logger::Debug("Config file does not exist, creating", "configPath", configPath);
  std::string dirPath = DirPath(configPath);
  logger::Debug("Creating config directory", "dirPath", dirPath);
  // The folder has to exist before the write; a failure here returns before the file is touched.
  if (auto ok = fileSystem.CreateDirectory(dirPath); !ok) {
    logger::Error("Failed to create config directory", "dirPath", dirPath, "error", ok.error());
    return FailWrap("failed to create config directory", ok.error());
  }
  logger::Debug("Generating default config");
  logger::Debug("Writing default config file", "configPath", configPath);
  if (auto ok = fileSystem.WriteFile(configPath, kDefaultConfigContent); !ok) {
    logger::Error("Failed to write default config", "configPath", configPath, "error", ok.error());
    return FailWrap("failed to write default config", ok.error());
  }
  logger::Info("Default config file created", "configPath", configPath);
  return {};
}

// An unresolved path still yields a service; the failure appears later, as the error of
// GetSampleRate.
std::unique_ptr<AppConfigService> NewAppConfigService(std::string_view configPath) {
  logger::Debug("Creating AppConfigService", "configPath", configPath);
  auto fileSystem = newFileSystem();
  logger::Debug("Resolving config path", "providedPath", configPath);
  std::string resolved = ResolveConfigPath(configPath, osDetect{});
  logger::Debug("AppConfigService initialized", "resolvedConfigPath", resolved);
  return std::make_unique<appConfigService>(std::move(fileSystem), std::move(resolved));
}

}  // namespace quenlark::config
