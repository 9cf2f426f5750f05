#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/stream_components.h"
#include "core/mutex.h"

namespace quenlark::audio {

class CoreSoundInterface;

// One playing instance as its owner (the playback controller, the engine, an example) sees it.
// Getters may be called from any thread; the operations from the owner's thread.
class CoreSoundInterface {
 public:
  virtual ~CoreSoundInterface() = default;

  // Marks the instance ended and releases its source; calls no callback itself.
  virtual void Close() = 0;
  virtual void DecreaseVolume(double amount) = 0;
  // Creation time on the steady clock (instances are ordered by it).
  virtual std::chrono::steady_clock::time_point GetCreatedAt() const = 0;
  // Position of the source in frames at its own rate (lags the sound by up to one output buffer).
  virtual int64_t GetCurrentPosition() const = 0;
  virtual std::chrono::nanoseconds GetCurrentTime() const = 0;
  virtual const std::string& GetInstanceID() const = 0;
  virtual bool GetLoop() const = 0;
  virtual const std::string& GetSoundID() const = 0;
  virtual std::chrono::nanoseconds GetTotalDuration() const = 0;
  // Length of the source in frames (one pass for a looping instance).
  virtual int64_t GetTotalSamples() const = 0;
  virtual double GetVolume() const = 0;
  virtual void IncreaseVolume(double amount) = 0;
  virtual bool IsActive() const = 0;
  virtual bool IsClosed() const = 0;
  virtual bool IsPlaying() const = 0;
  virtual void Pause() = 0;
  // Starts playback on a new playback thread and returns at once.
  virtual void Play() = 0;
  virtual void Resume() = 0;
  virtual void SetVolume(double volume) = 0;
  // Ends playback for good.
  virtual void Stop() = 0;
};

using CoreSoundPtr = std::shared_ptr<CoreSoundInterface>;

// The callbacks of one instance; an empty function is skipped. Each is called with the
// instance, which stays valid for the whole call.
//   OnPlay, OnProgress, OnFinish: on the instance's playback thread.
//   OnStop, OnPause, OnResume: on the thread that called Stop, Pause or Resume.
// None is ever called while the output's mixer lock or the engine's registry lock is held.
struct CoreSoundCallbacks {
  using Fn = std::function<void(CoreSoundInterface&)>;
  Fn OnPlay;
  Fn OnFinish;
  Fn OnStop;
  Fn OnProgress;
  Fn OnPause;
  Fn OnResume;
};

using CoreSoundCallbacksPtr = std::shared_ptr<CoreSoundCallbacks>;

// Time between two OnProgress calls for a sound of the given duration.
std::chrono::nanoseconds getProgressTimeUpdateInterval(std::chrono::nanoseconds duration);

class DoneQueue;
class PlaybackStream;

class CoreSound final : public CoreSoundInterface, public std::enable_shared_from_this<CoreSound> {
  struct Token {};

 public:
  CoreSound(Token, std::string instanceID, std::string soundID, bool loop, double volume,
            CoreSoundCallbacksPtr callbacks, StreamComponentsPtr streamComponents);
  ~CoreSound() override;
  CoreSound(const CoreSound&) = delete;
  CoreSound& operator=(const CoreSound&) = delete;

  friend std::shared_ptr<CoreSound> NewCoreSound(std::string instanceID, std::string soundID, bool loop,
                                                 double volume, CoreSoundCallbacksPtr callbacks,
                                                 StreamComponentsPtr streamComponents);

  void Close() override QUENLARK_EXCLUDES(stateMu_);
  void DecreaseVolume(double amount) override;
  std::chrono::steady_clock::time_point GetCreatedAt() const override { return createdAt_; }
  int64_t GetCurrentPosition() const override;
  std::chrono::nanoseconds GetCurrentTime() const override;
  const std::string& GetInstanceID() const override { return instanceID_; }
  bool GetLoop() const override { return loop_; }
  const std::string& GetSoundID() const override { return soundID_; }
  std::chrono::nanoseconds GetTotalDuration() const override;
  int64_t GetTotalSamples() const override;
  double GetVolume() const override { return volume_.load(); }
  void IncreaseVolume(double amount) override;
  bool IsActive() const override { return active_.load(); }
  bool IsClosed() const override { return closed_.load(); }
  bool IsPlaying() const override { return playing_.load(); }
  void Pause() override QUENLARK_EXCLUDES(stateMu_);
  void Play() override QUENLARK_EXCLUDES(stateMu_);
  void Resume() override QUENLARK_EXCLUDES(stateMu_);
  void SetVolume(double volume) override;
  void Stop() override QUENLARK_EXCLUDES(stateMu_);

  // Pause when playing, else Resume.
  void Toogle() QUENLARK_EXCLUDES(stateMu_);

 private:
  friend class DoneQueue;

  void runPlayback(std::chrono::nanoseconds duration, std::chrono::nanoseconds interval)
      QUENLARK_EXCLUDES(stateMu_);
  void finish() QUENLARK_EXCLUDES(stateMu_);
  // Flips the chain's pause switch under the mixer lock.
  void setPaused(bool paused) QUENLARK_REQUIRES(stateMu_);
  // The one way into "ended", for finish, Stop and Close (with stateMu_ held): the chain paused
  // and out of the mix under the mixer lock, the flags cleared and closed set, the source closed.
  void end() QUENLARK_REQUIRES(stateMu_);
  void call(const CoreSoundCallbacks::Fn CoreSoundCallbacks::*which, const char* record);

  const std::string instanceID_;
  const std::string soundID_;
  const bool loop_;
  std::atomic<double> volume_;
  std::atomic<bool> active_{false};
  std::atomic<bool> playing_{false};
  const CoreSoundCallbacksPtr callbacks_;
  std::atomic<bool> closed_{false};
  const StreamComponentsPtr streamComponents_;
  const std::chrono::steady_clock::time_point createdAt_;

  // Serialises the state changes of Play, Stop, Close, Pause, Resume and finish, so that no
  // interleaving can leave a playback thread without a wake-up or un-pause a released source.
  // Never held while a callback runs; taken before the mixer lock, never inside it.
  core::Mutex stateMu_ QUENLARK_ACQUIRED_BEFORE(*streamComponents_->speaker);
  std::shared_ptr<DoneQueue> done_ QUENLARK_GUARDED_BY(stateMu_);
  std::shared_ptr<PlaybackStream> output_ QUENLARK_GUARDED_BY(stateMu_);
  std::thread thread_ QUENLARK_GUARDED_BY(stateMu_);
};

// Records the instance; takes the creation time, leaves the flags false, does not touch the
// chain. callbacks may be null (no callbacks).
std::shared_ptr<CoreSound> NewCoreSound(std::string instanceID, std::string soundID, bool loop, double volume,
                                        CoreSoundCallbacksPtr callbacks,
                                        StreamComponentsPtr streamComponents);

}  // namespace quenlark::audio
