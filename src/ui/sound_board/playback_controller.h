#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/core_audio_system.h"
#include "collection/sound_info.h"

namespace quenlark::ui::sound_board {

// What the board hears of playback, per sound ID. Each member may be empty. Called on the
// playback thread of an instance or on the thread that paused, resumed or stopped it.
struct PlaybackCallbacks {
  std::function<void(const std::string& soundID, float progress)> OnProgress;
  std::function<void(const std::string& soundID)> OnStarted;
  std::function<void(const std::string& soundID)> OnFinished;
  std::function<void(const std::string& soundID)> OnPaused;
  std::function<void(const std::string& soundID)> OnResumed;
  // Optional: asked once per instance, when it is made, for where that instance's progress
  // goes instead of OnProgress, so that a report looks nothing up by sound ID. An empty
  // answer leaves the reports to OnProgress.
  std::function<std::function<void(float progress)>(const std::string& soundID)> ProgressTarget;
};

// Turns the gestures of a sound button into engine operations. Volumes are fractions 0..1.
// Called on the UI thread.
class PlaybackController {
 public:
  virtual ~PlaybackController() = default;
  // Multi-shot: a new overlapping instance. Otherwise pause, resume or start, following the
  // instance the engine holds for the sound.
  virtual void PlayOrPause(const std::string& soundID, double volume, collection::SoundInfo soundInfo) = 0;
  virtual void SetVolume(const std::string& soundID, double volume) = 0;
  virtual void SetVolumeAll(const std::string& soundID, double volume) = 0;
  virtual void Stop(const std::string& soundID) = 0;
  virtual void StopAll(const std::string& soundID) = 0;
};

// callbacks may be null; it must not change once a sound can play.
std::shared_ptr<PlaybackController> NewPlaybackController(std::shared_ptr<audio::CoreAudioSystemInterface> audioSystem,
                                                          std::shared_ptr<const PlaybackCallbacks> callbacks);

}  // namespace quenlark::ui::sound_board
