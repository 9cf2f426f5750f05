/*
 * Plays one sound through the audio engine, logs its life cycle and nudges the volume while it
 * plays. The main thread registers the sound with its callbacks, starts it, changes the volume in
 * timed steps and then waits on a FinishSignal that the OnFinish callback sends.
 */
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/cache.h"
#include "audio/core_audio_system.h"
#include "audio/file_system.h"
#include "audio/speaker_api.h"
#include "examples/examples.h"
#include "examples/finish_signal.h"
#include "logger/logger.h"

namespace quenlark::examples {

void AudioExample() {
  auto engine = audio::NewCoreAudioSystem(audio::NewRealSpeaker(), audio::NewDefaultCache(),
                                          audio::NewDefaultFileSystem(), audio::NewDefaultAudioDecoder());
  engine->Initialize(44100);

  // Shared between this function and the OnFinish callback, so the signal lives as long as either
  // still holds it.
  auto finished = std::make_shared<FinishSignal>();
  auto callbacks = std::make_shared<audio::CoreSoundCallbacks>();
  callbacks->OnPlay = [](audio::CoreSoundInterface& s) { logger::PlainLog("[OnPlay] Start: " + s.GetSoundID()); };
  callbacks->OnPause = [](audio::CoreSoundInterface& s) { logger::PlainLog("[OnPause] Pause: " + s.GetSoundID()); };
  callbacks->OnResume = [](audio::CoreSoundInterface& s) {
    logger::PlainLog("[OnResume] Resume: " + s.GetSoundID());
  };
  callbacks->OnStop = [](audio::CoreSoundInterface& s) { logger::PlainLog("[OnStop] Stop: " + s.GetSoundID()); };
  callbacks->OnFinish = [finished](audio::CoreSoundInterface& s) {
    logger::PlainLog("[OnFinish] Finish: " + s.GetSoundID());
    finished->Send(true);
  };
  callbacks->OnProgress = [](audio::CoreSoundInterface&) {};

  auto sound = engine->RegisterNewSound(
      audio::CoreAudioSystemSoundProperties{
          .SoundID = "test_sound_1",
          .FilePath = "./example_config/sounds/man_scream_1.mp3",
          .FileSize = 0,
          .Loop = false,
          .Volume = -5.0,
          .MultiShoot = false,
          .MaxInstances = 0,
      },
      callbacks);
  // Leaving here also skips the wait at the end, which would have no started sound to send its
  // signal.
  if (!sound) {
    logger::PlainLog(fmt::format("Error creating sound: {}", sound.error().message()));
    return;
  }
  (*sound)->Play();
  using namespace std::chrono_literals;
  // Three raises and two drops of 0.5, each after a pause of half a second, take at least 2.5
  // seconds.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(500ms);
    (*sound)->IncreaseVolume(0.5);
  }
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(500ms);
    (*sound)->DecreaseVolume(0.5);
  }
  finished->Receive();
  finished->Close();
}

}  // namespace quenlark::examples
