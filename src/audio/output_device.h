#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

#include "core/mutex.h"

namespace quenlark::audio {

// SDL's audio device for the output: its opening, pausing and closing, SDL's audio started
// again when its server went away, and the callback's hold.
//
// The hold: a sound server keeps a whole request of what it was given queued ahead of the sink,
// so silence handed to it while nothing plays would sit before the next sound. On the servers'
// drivers the callback, finding nothing to play, waits instead until something comes (LetGo);
// the server plays silence meanwhile. SDL calls that take the device's lock, which a holding
// callback has, let it go first; nothing that the callback may wait for may be held while
// calling here.
class OutputDevice {
 public:
  // Opens the device from want, paused; SDL's audio was initialised by the caller.
  bool Open(const SDL_AudioSpec& want, SDL_AudioSpec* have) QUENLARK_EXCLUDES(mu_);
  // Lets SDL call back (unless paused).
  void Start() QUENLARK_EXCLUDES(mu_);
  // Opens the device closed for silence or lost, again from the last want. With SDL's audio
  // marked for a restart (Lose) or a first try that failed, SDL's audio is started again on
  // driver first, so that the server answering now is reached.
  bool Reopen(const std::string& driver) QUENLARK_EXCLUDES(mu_);
  // Closes the device; it is opened again by Reopen.
  void Close() QUENLARK_EXCLUDES(mu_);
  // Closes a device its server dropped, and marks SDL's audio for a restart.
  void Lose() QUENLARK_EXCLUDES(mu_);
  // Closes the device and quits SDL's audio, counted once by the caller's initialisation.
  void Shutdown() QUENLARK_EXCLUDES(mu_);
  // A closed device takes the setting when it opens again.
  void SetPaused(bool paused) QUENLARK_EXCLUDES(mu_);

  bool IsOpen() QUENLARK_EXCLUDES(mu_);
  bool Paused() const { return pausedNow_.load(); }
  // Whether SDL has given up the open device (its server went away). No lock: SDL reads a flag.
  bool Gone() const;

  // Device thread: waits until woken (LetGo, or an SDL call to make) or until ready() holds.
  // ready is read under the hold's lock: what it reads is changed before the LetGo after it.
  // woken runs before Held() turns false, so a look that sees the hold over sees what it wrote.
  template <typename Ready, typename Woken>
  void Hold(Ready ready, Woken woken) QUENLARK_EXCLUDES(holdMu_) {
    core::MutexLock lock(holdMu_);
    const uint64_t wakes = wakes_;
    held_.store(true);
    holdCv_.wait(lock.Native(),
                 [&]() QUENLARK_REQUIRES(holdMu_) { return !mayHold_ || wakes_ != wakes || ready(); });
    woken();
    held_.store(false);
  }
  // Ends a hold: something came to play.
  void LetGo() QUENLARK_EXCLUDES(holdMu_);
  // Whether the callback may hold now (no SDL call waits for it).
  bool MayHold() QUENLARK_EXCLUDES(holdMu_);
  // Whether the callback holds now.
  bool Held() const { return held_.load(); }
  // Device thread: a callback returns (counted, so that a close can follow one).
  void Returned() { returned_.fetch_add(1, std::memory_order_release); }

 private:
  bool OpenLocked(SDL_AudioSpec* have) QUENLARK_REQUIRES(mu_);
  // calledBack: the device still calls back, so that the close can follow a callback.
  void CloseLocked(bool calledBack = true) QUENLARK_REQUIRES(mu_);
  void AfterACallback(SDL_AudioDeviceID id);
  bool RestartAudio(const std::string& driver) QUENLARK_REQUIRES(mu_);
  // Runs an SDL call that takes the device's lock once a holding callback has let it go.
  template <typename F>
  void WithoutHold(F call) QUENLARK_EXCLUDES(holdMu_) {
    {
      core::MutexLock lock(holdMu_);
      mayHold_ = false;
    }
    holdCv_.notify_all();
    call();
    core::MutexLock lock(holdMu_);
    mayHold_ = true;
  }

  core::Mutex mu_ QUENLARK_ACQUIRED_BEFORE(holdMu_);
  SDL_AudioDeviceID dev_ QUENLARK_GUARDED_BY(mu_) = 0;
  SDL_AudioSpec want_ QUENLARK_GUARDED_BY(mu_) = {};
  bool paused_ QUENLARK_GUARDED_BY(mu_) = false;
  // SDL's audio is initialised; it must be started again before the next opening.
  bool audioUp_ QUENLARK_GUARDED_BY(mu_) = false;
  bool restartAudio_ QUENLARK_GUARDED_BY(mu_) = false;
  // dev_ and paused_, for looks without the lock.
  std::atomic<SDL_AudioDeviceID> liveDev_{0};
  std::atomic<bool> pausedNow_{false};

  core::Mutex holdMu_;
  std::condition_variable holdCv_;
  bool mayHold_ QUENLARK_GUARDED_BY(holdMu_) = true;
  uint64_t wakes_ QUENLARK_GUARDED_BY(holdMu_) = 0;
  std::atomic<bool> held_{false};
  std::atomic<uint64_t> returned_{0};
};

}  // namespace quenlark::audio
