/*
 * Turns button gestures into calls on the audio system and passes the engine's events on to the
 * board by sound ID. A multi-shoot sound gets a new instance on each play, while any other sound
 * is looked up in the engine and paused, resumed or created. New instances are registered with
 * callbacks that hold the shared state they need rather than the controller. When instances of a
 * multi-shoot sound overlap, only the latest may report progress: each carries a serial number,
 * and the sound's slot holds the number of the latest.
 */
#include "ui/sound_board/playback_controller.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "core/mutex.h"
#include "logger/logger.h"

namespace quenlark::ui::sound_board {

namespace {

// Shared with the instances' callbacks, which may outlive the controller. The map is written
// on the UI thread; a progress report only compares its own instance's number with its
// sound's slot, found when the instance was made: no lock and no lookup per report.
struct LatestInstances {
  // Held by shared_ptr from both the map and the progress callbacks, so a callback can read its
  // slot without touching the map.
  struct Slot {
    std::string instanceID;           // under the lock
    std::atomic<uint64_t> serial{0};  // of the latest instance; 0: none
  };

  core::SharedMutex mutexLatestInstances;
  std::unordered_map<std::string, std::shared_ptr<Slot>> latestMultiShootInstances
      QUENLARK_GUARDED_BY(mutexLatestInstances);
  std::atomic<uint64_t> serials{0};

  // The sound's slot, made empty when it has none yet.
  std::shared_ptr<Slot> slot(const std::string& soundID) QUENLARK_EXCLUDES(mutexLatestInstances) {
    // A writer's lock even for a lookup, because operator[] inserts an entry for a new sound.
    core::WriterLock lock(mutexLatestInstances);
    auto& entry = latestMultiShootInstances[soundID];
    if (!entry) entry = std::make_shared<Slot>();
    return entry;
  }

  // Makes an instance the latest one of its sound. From the store on, progress reports of earlier
  // instances fail isLatest and are dropped.
  void set(const std::string& soundID, Slot& slot, uint64_t serial, const std::string& instanceID)
      QUENLARK_EXCLUDES(mutexLatestInstances) {
    {
      core::WriterLock lock(mutexLatestInstances);
      slot.instanceID = instanceID;
      slot.serial.store(serial, std::memory_order_release);
    }
    logger::Debug("Latest instance updated", "soundID", soundID, "instanceID", instanceID);
  }

  // Takes no lock, since it runs on every progress report of a multi-shoot instance. With
  // instances 1 and 2 of a sound playing, the slot holds 2: the first compares 1 with 2 and is
  // skipped, the second passes.
  static bool isLatest(const Slot& slot, uint64_t serial) {
    return slot.serial.load(std::memory_order_acquire) == serial;
  }
};

class playbackController final : public PlaybackController {
 public:
  // audioSystem must not be null, as it is used unchecked; callbacks is tested before each use.
  playbackController(std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem,
                     std::shared_ptr<const PlaybackCallbacks> callbacks)
      : audioSystem_(std::move(audioSystem)),
        latest_(std::make_shared<LatestInstances>()),
        callbacks_(std::move(callbacks)) {}

  // soundInfo.ID has to equal soundID: instances are registered under the former and looked up
  // under the latter. The volume applies only to a newly created instance; pausing and resuming
  // leave the existing one's volume alone.
  void PlayOrPause(const std::string& soundID, double volume, collection::SoundInfo soundInfo) override {
    if (soundInfo.MultiShoot) {
      logger::Debug("Multi-shoot sound: creating new instance", "soundID", soundID, "volume", volume);
      auto slot = latest_->slot(soundID);
      // Adding 1 makes the first serial 1, which keeps 0 free to mean that the slot has no
      // instance.
      const uint64_t serial = latest_->serials.fetch_add(1) + 1;
      auto sound = createCoreSound(volume, soundInfo, slot, serial);
      // On failure the slot is left untouched, so the previous instance goes on reporting
      // progress; the unused serial is simply skipped.
      if (!sound) return;
      // Must come before Play: until the slot holds this serial, the instance's own progress
      // reports would be taken for those of an older one.
      latest_->set(soundID, *slot, serial, sound->GetInstanceID());
      sound->Play();
      return;
    }
    auto [registered, instance] = audioSystem_->IsSoundRegisteredWithSoundID(soundID);
    // A registered sound without an instance is treated like an unregistered one and created anew.
    if (registered && instance) {
      if (instance->IsPlaying()) {
        logger::Debug("Pausing sound", "soundID", soundID);
        instance->Pause();
      } else {
        logger::Debug("Resuming sound", "soundID", soundID);
        instance->Resume();
      }
      return;
    }
    logger::Debug("Sound not registered, creating and playing", "soundID", soundID, "volume", volume);
    if (auto sound = createCoreSound(volume, soundInfo)) sound->Play();
  }

  // Acts on the one instance the engine returns for the ID; SetVolumeAll covers overlapping ones.
  // A change for a sound that is not registered is not kept, as the next PlayOrPause brings its
  // own volume.
  void SetVolume(const std::string& soundID, double volume) override {
    auto [registered, instance] = audioSystem_->IsSoundRegisteredWithSoundID(soundID);
    if (registered && instance) {
      logger::Debug("Setting volume on core sound", "soundID", soundID, "volume", volume);
      instance->SetVolume(volume);
      return;
    }
    logger::Debug("Sound not registered or inactive, volume change ignored", "soundID", soundID, "registered",
                  registered);
  }

  void SetVolumeAll(const std::string& soundID, double volume) override {
    logger::Debug("Multi-shoot sound: applying volume to all instances", "soundID", soundID, "volume", volume);
    for (const auto& instance : audioSystem_->GetAllInstancesBySoundID(soundID)) {
      if (instance) instance->SetVolume(volume);
    }
  }

  void Stop(const std::string& soundID) override {
    auto [registered, instance] = audioSystem_->IsSoundRegisteredWithSoundID(soundID);
    if (registered && instance) {
      logger::Debug("Stopping sound", "soundID", soundID);
      instance->Stop();
      return;
    }
    logger::Debug("Sound not registered, cannot stop", "soundID", soundID);
  }

  void StopAll(const std::string& soundID) override {
    logger::Debug("Multi-shoot sound: stopping all instances", "soundID", soundID);
    audioSystem_->StopAllInstancesBySoundID(soundID);
  }

 private:
  using Member = std::function<void(const std::string&)> PlaybackCallbacks::*;

  // Wraps one member of PlaybackCallbacks as an engine callback. The lambda shares ownership of
  // the callbacks, so it stays valid after the controller is gone, and an empty member is skipped
  // at the time of the call. Only the sound ID is passed on, so the board cannot tell overlapping
  // instances apart.
  audio::CoreSoundCallbacks::Fn forward(Member member) const {
    return [callbacks = callbacks_, member](audio::CoreSoundInterface& sound) {
      if (callbacks && (*callbacks).*member) ((*callbacks).*member)(sound.GetSoundID());
    };
  }

  // slot and serial: a multi-shot instance's place among the latest instances.
  audio::CoreSoundPtr createCoreSound(double volume, const collection::SoundInfo& sound,
                                      std::shared_ptr<LatestInstances::Slot> slot = nullptr, uint64_t serial = 0) {
    audio::CoreAudioSystemSoundProperties properties;
    properties.SoundID = sound.ID;
    properties.FilePath = sound.ResolvedPath;
    properties.FileSize = sound.FileSize;
    properties.Loop = sound.Loop;
    properties.Volume = volume;
    properties.MultiShoot = sound.MultiShoot;
    properties.MaxInstances = audio::DEFAULT_MAX_INSTANCES;

    auto callbacks = std::make_shared<audio::CoreSoundCallbacks>();
    callbacks->OnPlay = forward(&PlaybackCallbacks::OnStarted);
    callbacks->OnFinish = forward(&PlaybackCallbacks::OnFinished);
    // Stopping and running to the end look the same to the board. For a multi-shoot sound this
    // means that one instance has ended, while others may still be playing.
    callbacks->OnStop = forward(&PlaybackCallbacks::OnFinished);
    callbacks->OnPause = forward(&PlaybackCallbacks::OnPaused);
    callbacks->OnResume = forward(&PlaybackCallbacks::OnResumed);
    std::function<void(float)> target;
    // Asked here rather than in the callback, so the lookup by sound ID happens once per instance.
    if (callbacks_ && callbacks_->ProgressTarget) target = callbacks_->ProgressTarget(sound.ID);
    callbacks->OnProgress = [callbacks = callbacks_, target = std::move(target), slot = std::move(slot), serial,
                             multiShoot = sound.MultiShoot](audio::CoreSoundInterface& instance) {
      // Drops a report that arrives when the instance is no longer playing, so it cannot move the
      // bar after a pause or stop.
      if (!instance.IsPlaying()) return;
      const std::string& soundID = instance.GetSoundID();
      // Other sounds have no slot and pass on the first test alone.
      if (multiShoot && !(slot && LatestInstances::isLatest(*slot, serial))) {
        logger::Debug("Skipping progress update for non-latest instance", "soundID", soundID, "instanceID",
                      instance.GetInstanceID());
        return;
      }
      if (!target && !(callbacks && callbacks->OnProgress)) return;
      const int64_t total = instance.GetTotalSamples();
      float progress = 0;
      // A total of 0 leaves progress at 0 and avoids the division. Otherwise it is the fraction
      // played: position 22050 of 88200 samples gives 0.25.
      if (total > 0) {
        progress = static_cast<float>(instance.GetCurrentPosition()) / static_cast<float>(total);
      }
      if (target) {
        target(progress);
      } else {
        callbacks->OnProgress(soundID, progress);
      }
    };

    // The callbacks go in with the registration, so they are in place before the caller starts
    // playback.
    auto result = audioSystem_->RegisterNewSound(std::move(properties), callbacks);
    if (!result) {
      logger::Error("Failed to create core sound", "soundID", sound.ID, "error", result.error());
      return nullptr;
    }
    audio::CoreSoundPtr instance = *result;
    if (!instance) return nullptr;
    logger::Debug("Core sound created", "soundID", sound.ID, "instanceID", instance->GetInstanceID(), "multiShoot",
                  sound.MultiShoot);
    return instance;
  }

  std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem_;
  std::shared_ptr<LatestInstances> latest_;
  std::shared_ptr<const PlaybackCallbacks> callbacks_;
};

}  // namespace

std::shared_ptr<PlaybackController> NewPlaybackController(std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem,
                                                          std::shared_ptr<const PlaybackCallbacks> callbacks) {
  return std::make_shared<playbackController>(std::move(audioSystem), std::move(callbacks));
}

}  // namespace quenlark::ui::sound_board
