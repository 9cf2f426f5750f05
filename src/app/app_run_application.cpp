#include "app/app_commands.h"
#include "logger/logger.h"

#ifdef QUENLARK_HAS_UI

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include <fmt/format.h>

#include "app/app_metadata.h"
#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "collection/collection_service.h"
#include "collection/sound_info_provider.h"
#include "config/app_config_service.h"
#include "config/config_lock.h"
#include "ui/application_manager.h"
#include "ui/resources/resources.h"
#include "ui/toolkit/application.h"

namespace quenlark::app {

namespace {

// Stops and closes every sound on each way out of runApplication once the engine exists.
class DeferredExit {
 public:
  explicit DeferredExit(std::shared_ptr<audio::CoreAudioSystemInterface> engine) : engine_(std::move(engine)) {}
  ~DeferredExit() {
    if (engine_) engine_->Exit();
  }
  DeferredExit(const DeferredExit&) = delete;
  DeferredExit& operator=(const DeferredExit&) = delete;

 private:
  std::shared_ptr<audio::CoreAudioSystemInterface> engine_;
};

bool configFileMissing(const std::string& configPath) {
  struct stat st {};
  return ::stat(configPath.c_str(), &st) != 0 && errno == ENOENT;
}

bool run(const std::string& themeName, const std::string& configPath) {
  if (!configPath.empty() && configFileMissing(configPath)) {
    logger::PlainLog(fmt::format("Config file does not exist: {}", configPath));
    return true;
  }

  std::unique_ptr<config::AppConfigService> configService = config::NewAppConfigService(configPath);
  std::shared_ptr<collection::CollectionService> collectionService = collection::NewCollectionService(configPath);
  std::shared_ptr<collection::SoundInfoProvider> soundInfoProvider = collection::NewSoundInfoProvider(configPath);
  logger::Info("✅ New services and direct UI integration initialized successfully for dependency injection");

  auto fileSystem = audio::NewDefaultFileSystem();
  auto audioDecoder = audio::NewDefaultAudioDecoder();
  auto cache = audio::NewDefaultCache();
  auto speaker = audio::NewRealSpeaker();
  std::shared_ptr<audio::CoreAudioSystemInterface> engine =
      audio::NewCoreAudioSystem(speaker, cache, fileSystem, audioDecoder);
  DeferredExit exitEngine(engine);

  Result<int64_t> sampleRate = configService->GetSampleRate();
  // A lock that another program holds past the wait (a save that hangs, a program stopped in a
  // debugger) does not end the start: it waits on, says so, and shows its window once it has
  // had its turn.
  for (bool first = true; !sampleRate && config::IsConfigLockBusy(sampleRate.error()); first = false) {
    logger::Warn("The configuration file is in use by another program; waiting for it", "configPath",
                 configService->GetConfigFilePath(), "error", sampleRate.error());
    // Nothing is on the screen yet: say it where a user who started us from a shell looks.
    if (first) {
      logger::PlainLog(fmt::format("The configuration file is in use by another program; waiting for it: {}",
                                   configService->GetConfigFilePath()));
    }
    sampleRate = configService->GetSampleRate();
  }
  if (!sampleRate) {
    logger::PlainLog(fmt::format("Error getting sample rate: {}", sampleRate.error().message()));
    return true;
  }
  // As read (0 when the file has none). Beyond the range of an int it is held at the nearer
  // end, so the output refuses it for what it is: too high, or not a rate.
  engine->Initialize(static_cast<int>(std::clamp<int64_t>(*sampleRate, INT_MIN, INT_MAX)));
  logger::Info("✅ CoreAudioSystem initialized successfully for dependency injection");

  RegisterMetadata();
  std::unique_ptr<ui::ApplicationManager> manager = ui::NewApplicationManager(ui::SoundboardUIOptions{
      .App = nullptr,
      .SoundInfoProvider = soundInfoProvider,
      .CollectionService = collectionService,
      .ThemeName = themeName,
      .SplashOptions = nullptr,
      .CoreAudioSystem = engine,
      .MainWindowTitle = ui::kDefaultMainWindowTitle,
  });
  manager->Start();
  return false;
}

}  // namespace

void RegisterMetadata() {
  const AppMetadata& m = Metadata();
  ui::toolkit::SetMetadata(ui::toolkit::AppMetadata{
      .ID = m.ID, .Name = m.Name, .Version = m.Version, .Build = m.Build, .Icon = ui::resources::Find(m.Icon)});
}

bool runApplication(const std::string& themeName, const std::string& configPath) {
  bool endedEarly = true;
  logger::CapturePanic([&] { endedEarly = run(themeName, configPath); });
  return endedEarly;
}

}  // namespace quenlark::app

#else  // no user interface in this build

namespace quenlark::app {

void RegisterMetadata() {}

bool runApplication(const std::string& themeName, const std::string& configPath) {
  bool endedEarly = true;
  logger::CapturePanic([&] {
    logger::Warn("Windowed application is not part of this build", "theme", themeName, "configPath",
                 configPath);
  });
  return endedEarly;
}

}  // namespace quenlark::app

#endif
