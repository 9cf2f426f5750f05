#include "audio/output_device.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace quenlark::audio {

bool OutputDevice::Open(const SDL_AudioSpec& want, SDL_AudioSpec* have) {
  core::MutexLock lock(mu_);
  audioUp_ = true;
  restartAudio_ = false;
  want_ = want;
  paused_ = false;
  pausedNow_.store(false);
  const bool opened = OpenLocked(have);
  if (!opened) audioUp_ = false;
  return opened;
}

void OutputDevice::Start() {
  core::MutexLock lock(mu_);
  if (dev_ != 0 && !paused_) SDL_PauseAudioDevice(dev_, 0);
}

bool OutputDevice::OpenLocked(SDL_AudioSpec* have) {
  // No allowed changes: SDL converts when the device wants another rate or layout.
  SDL_AudioSpec got{};
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want_, have ? have : &got, 0);
  if (dev == 0) return false;
  dev_ = dev;
  liveDev_.store(dev);
  return true;
}

void OutputDevice::CloseLocked(bool calledBack) {
  if (dev_ == 0) return;
  liveDev_.store(0);
  WithoutHold([this, calledBack, id = dev_] {
    if (calledBack) AfterACallback(id);
    SDL_CloseAudioDevice(id);  // returns once SDL's device thread has stopped
  });
  dev_ = 0;
}

// SDL 2's pipewire driver calls back from PipeWire's thread: it looks whether the device is
// closing, then takes the device's lock, and nothing keeps SDL_CloseAudioDevice from destroying
// that lock in between. A callback let go from a hold is called again at once, and one that
// meets the close there waits for ever, and the close with it. Just after a callback returned,
// the next is a cycle of the graph away (46 ms at most for the blocks we ask for). Paused, SDL
// does not call back: nothing to wait for.
void OutputDevice::AfterACallback(SDL_AudioDeviceID id) {
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::strcmp(driver, "pipewire") != 0 || SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) return;
  // The second return: the first may be of a callback under way or waiting behind the hold.
  const uint64_t wanted = returned_.load(std::memory_order_acquire) + 2;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (returned_.load(std::memory_order_acquire) < wanted && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool OutputDevice::RestartAudio(const std::string& driver) {
  // SDL's subsystem stays counted as initialised once, as the caller left it, for Shutdown.
  SDL_AudioQuit();
  audioUp_ = SDL_AudioInit(driver.empty() ? nullptr : driver.c_str()) == 0;
  return audioUp_;
}

bool OutputDevice::Reopen(const std::string& driver) {
  core::MutexLock lock(mu_);
  bool opened = false;
  if (!restartAudio_ && audioUp_) opened = OpenLocked(nullptr);
  if (!opened) {
    restartAudio_ = false;
    opened = RestartAudio(driver) && OpenLocked(nullptr);
  }
  if (!opened) {
    restartAudio_ = true;
    return false;
  }
  if (!paused_) SDL_PauseAudioDevice(dev_, 0);
  return true;
}

void OutputDevice::Close() {
  core::MutexLock lock(mu_);
  CloseLocked();
}

void OutputDevice::Lose() {
  core::MutexLock lock(mu_);
  // A device whose server is gone calls back no more: nothing to wait for.
  CloseLocked(false);
  restartAudio_ = true;
}

void OutputDevice::Shutdown() {
  core::MutexLock lock(mu_);
  CloseLocked();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audioUp_ = false;
  restartAudio_ = false;
}

void OutputDevice::SetPaused(bool paused) {
  core::MutexLock lock(mu_);
  paused_ = paused;
  pausedNow_.store(paused);
  if (dev_ != 0) WithoutHold([id = dev_, paused] { SDL_PauseAudioDevice(id, paused ? 1 : 0); });
}

bool OutputDevice::IsOpen() {
  core::MutexLock lock(mu_);
  return dev_ != 0;
}

bool OutputDevice::Gone() const {
  const SDL_AudioDeviceID id = liveDev_.load(std::memory_order_relaxed);
  return id != 0 && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

void OutputDevice::LetGo() {
  {
    core::MutexLock lock(holdMu_);
    ++wakes_;
  }
  holdCv_.notify_all();
}

bool OutputDevice::MayHold() {
  core::MutexLock lock(holdMu_);
  return mayHold_;
}

}  // namespace quenlark::audio
