#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_sound.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "audio/stream/buffer.h"
#include "core/background_tasks.h"
#include "core/error.h"
#include "core/mutex.h"

namespace quenlark::audio {

// What one registration needs.
struct CoreAudioSystemSoundProperties {
  std::string SoundID;
  std::string FilePath;
  // The file's size as the caller knows it: alone decides between decoding whole (below
  // STREAMING_THRESHOLD) and streaming, and whether the decoded samples are cached.
  int64_t FileSize = 0;
  bool Loop = false;
  double Volume = 1.0;
  bool MultiShoot = false;
  // The multi-shot limit; 0 or less means DEFAULT_MAX_INSTANCES.
  int MaxInstances = 0;
};

inline constexpr int64_t STREAMING_THRESHOLD = 2'097'152;
inline constexpr int DEFAULT_MAX_INSTANCES = 10;

// The audio engine as the rest of the program sees it. All operations may be called from any
// thread; none holds the registry lock while an instance is stopped or a callback runs.
class CoreAudioSystemInterface {
 public:
  virtual ~CoreAudioSystemInterface() = default;

  virtual int CountInstancesBySoundID(const std::string& soundID) = 0;
  // Stops and closes every registered instance and empties the registry.
  virtual void Exit() = 0;
  // Every registered instance of the sound, in no fixed order.
  virtual std::vector<CoreSoundPtr> GetAllInstancesBySoundID(const std::string& soundID) = 0;
  // Opens the audio output with a quarter-second buffer; a failure is logged, not returned.
  virtual void Initialize(int sampleRate) = 0;
  virtual bool Initialized() const = 0;
  // Whether the cache holds the sound's decoded samples (counts as a cache look-up).
  virtual bool IsCached(const std::string& id) = 0;
  virtual bool IsSoundRegistered(const std::string& instanceID) = 0;
  // The first registered instance of the sound found, or {false, nullptr}.
  virtual std::pair<bool, CoreSoundPtr> IsSoundRegisteredWithSoundID(const std::string& soundID) = 0;
  // Puts the file's samples into the cache ahead of playing (only sizes the cache takes). The
  // file is opened and its format read here; the decoding itself runs in the background once
  // preloads have paused for 20 ms, so a sound that a later preload of the same burst
  // evicts is never decoded, and a registration of a sound still waiting starts its decoding.
  virtual Status PreloadSound(const std::string& soundID, const std::string& filePath, int64_t fileSize) = 0;
  // Creates and registers a new instance, not yet playing: call its Play. The record's OnFinish
  // and OnStop are replaced in place by wrappers that also unregister the instance, so a
  // record serves one registration; a null record is taken as an empty one.
  virtual Result<CoreSoundPtr> RegisterNewSound(CoreAudioSystemSoundProperties properties,
                                                const CoreSoundCallbacksPtr& callbacks) = 0;
  virtual void StopAllInstancesBySoundID(const std::string& soundID) = 0;
};

class CoreAudioSystem final : public CoreAudioSystemInterface,
                              public std::enable_shared_from_this<CoreAudioSystem> {
  struct Token {};

 public:
  CoreAudioSystem(Token, std::shared_ptr<SpeakerAPI> speaker, std::shared_ptr<CacheInterface> cacheSystem,
                  std::shared_ptr<FileSystemInterface> fileSystem,
                  std::shared_ptr<AudioDecoderInterface> audioDecoder);

  friend std::shared_ptr<CoreAudioSystem> NewCoreAudioSystem(std::shared_ptr<SpeakerAPI> speaker,
                                                             std::shared_ptr<CacheInterface> cacheSystem,
                                                             std::shared_ptr<FileSystemInterface> fileSystem,
                                                             std::shared_ptr<AudioDecoderInterface> audioDecoder);

  // Those that take the registry lock say so: none is called with it held.
  int CountInstancesBySoundID(const std::string& soundID) override QUENLARK_EXCLUDES(mutexActiveSounds);
  void Exit() override QUENLARK_EXCLUDES(mutexActiveSounds);
  std::vector<CoreSoundPtr> GetAllInstancesBySoundID(const std::string& soundID) override
      QUENLARK_EXCLUDES(mutexActiveSounds);
  void Initialize(int sampleRate) override;
  bool Initialized() const override { return initialized.load(); }
  bool IsCached(const std::string& id) override;
  bool IsSoundRegistered(const std::string& instanceID) override QUENLARK_EXCLUDES(mutexActiveSounds);
  std::pair<bool, CoreSoundPtr> IsSoundRegisteredWithSoundID(const std::string& soundID) override
      QUENLARK_EXCLUDES(mutexActiveSounds);
  Status PreloadSound(const std::string& soundID, const std::string& filePath, int64_t fileSize) override;
  Result<CoreSoundPtr> RegisterNewSound(CoreAudioSystemSoundProperties properties,
                                        const CoreSoundCallbacksPtr& callbacks) override
      QUENLARK_EXCLUDES(mutexActiveSounds);
  void StopAllInstancesBySoundID(const std::string& soundID) override QUENLARK_EXCLUDES(mutexActiveSounds);

  // Removes the instance from the registry; an unknown ID is not an error.
  Status UnregisterSound(const std::string& instanceID) QUENLARK_EXCLUDES(mutexActiveSounds);
  // What the wrapped OnFinish and OnStop call.
  void OnSoundFinished(CoreSoundInterface& sound);
  void OnSoundStopped(CoreSoundInterface& sound);

  struct Samples {
    stream::BufferPtr buffer;  // null when a preload skipped an uncacheable size
    stream::Format format;
  };
  Result<Samples> LoadSoundFromCache(const std::string& soundID, const std::string& fileName, int64_t fileSize) {
    return loadSoundFromCache(soundID, fileName, fileSize);
  }

  // Waits until every background decode, of a registration or a preload, has filled its
  // buffer (or given up on one that nobody holds any more). Exit waits for the registrations'
  // decodes only; the destructor drops the preloads' not yet begun and waits for the rest, so
  // no decode outlives the engine.
  void WaitForFills();

  // How long preloads must pause before their decodes start (see preloadFill); a change
  // applies to decodes already waiting.
  static constexpr std::chrono::milliseconds kPreloadSettle{20};
  void SetPreloadSettle(std::chrono::milliseconds settle) QUENLARK_EXCLUDES(preloadMu);
  ~CoreAudioSystem() override;

 private:
  Result<CoreSoundPtr> createSound(const CoreAudioSystemSoundProperties& p, const CoreSoundCallbacksPtr& callbacks);
  Result<CoreSoundPtr> createBufferedSound(const CoreAudioSystemSoundProperties& p,
                                           const CoreSoundCallbacksPtr& callbacks);
  Result<CoreSoundPtr> createStreamingSound(const CoreAudioSystemSoundProperties& p,
                                            const CoreSoundCallbacksPtr& callbacks);
  // How a decoded buffer gets its samples: before storeSoundToCache returns; at once on a
  // thread of its own (a registration, which plays it while it fills); or once the current
  // burst of preloads is over, a few at a time (a preload).
  enum class Fill { kNow, kBackground, kAfterPreloads };
  Result<Samples> storeSoundToCache(const std::string& soundID, const std::string& fileName, int64_t fileSize,
                                    bool skipIfNotCacheable, Fill how = Fill::kNow);
  Result<Samples> loadSoundFromCache(const std::string& soundID, const std::string& fileName, int64_t fileSize,
                                     Fill how = Fill::kNow);
  void startFill(std::function<void()> fill);
  void queuePreloadFill(const stream::BufferPtr& buffer, std::function<void()> fill) QUENLARK_EXCLUDES(preloadMu);
  void startPreloadFill();
  void preloadFill() QUENLARK_EXCLUDES(preloadMu);
  void claimPreloadFill(const stream::BufferPtr& buffer) QUENLARK_EXCLUDES(preloadMu);
  Status registerSound(const CoreSoundPtr& sound) QUENLARK_EXCLUDES(mutexActiveSounds);
  CoreSoundPtr getOldestInstanceBySoundID(const std::string& soundID) QUENLARK_EXCLUDES(mutexActiveSounds);
  std::size_t registeredCount() QUENLARK_EXCLUDES(mutexActiveSounds);

  std::shared_ptr<CacheInterface> cacheSystem;
  std::shared_ptr<FileSystemInterface> fileSystem;
  std::shared_ptr<AudioDecoderInterface> audioDecoder;
  // Read by any thread through Initialized().
  std::atomic<bool> initialized{false};
  std::shared_ptr<SpeakerAPI> speaker;
  // The registry. Never held while an instance is stopped or a callback runs.
  core::SharedMutex mutexActiveSounds;
  std::unordered_map<std::string, CoreSoundPtr> activeSounds QUENLARK_GUARDED_BY(mutexActiveSounds);

  // One thread per fill, so a sound played while another fills never waits its turn. A fill
  // runs to its end while anyone holds the buffer, since a buffer left unfilled keeps its
  // readers waiting; one that nobody holds any more (evicted, its instances gone) stops.
  core::BackgroundTasks fills{"buffer fill", core::BackgroundTasks::kNoLimit, core::BackgroundTasks::kNoBound};

  // A preload's decode that has not started yet, and the buffer it fills. Neither holds the
  // buffer: once it is gone, the cache has let it go and nobody plays it.
  struct PendingFill {
    std::weak_ptr<stream::Buffer> watch;
    std::function<void()> fill;
  };
  core::Mutex preloadMu;
  std::condition_variable preloadCv;  // a preload came, or the settle changed
  std::deque<PendingFill> pendingPreloads QUENLARK_GUARDED_BY(preloadMu);  // oldest first
  std::chrono::steady_clock::time_point lastPreload QUENLARK_GUARDED_BY(preloadMu);
  std::chrono::milliseconds preloadSettle QUENLARK_GUARDED_BY(preloadMu) = kPreloadSettle;
  // Two at a time: preloaded sounds are decoded ahead of any tap, so they need not all run
  // at once, and a tap on one still waiting takes it out of the queue (claimPreloadFill).
  core::BackgroundTasks preloadFills{"preload fill", 2, core::BackgroundTasks::kNoBound};
};

// The engine over its four collaborators: output adapter, decoded-sound cache, file opener and
// MP3 decoder. The output is not opened until Initialize.
std::shared_ptr<CoreAudioSystem> NewCoreAudioSystem(std::shared_ptr<SpeakerAPI> speaker,
                                                    std::shared_ptr<CacheInterface> cacheSystem,
                                                    std::shared_ptr<FileSystemInterface> fileSystem,
                                                    std::shared_ptr<AudioDecoderInterface> audioDecoder);

// A new random version-4 UUID as 36 lower-case characters; ends the program when the random
// source fails.
std::string NewInstanceID();

}  // namespace quenlark::audio
