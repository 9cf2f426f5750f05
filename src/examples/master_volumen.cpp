/*
 * Plays an MP3 through a mixer and a master volume stage, then lowers the volume after three
 * seconds while the sound goes on.
 */
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "audio/speaker_api.h"
#include "audio/stream/mixer.h"
#include "audio/stream/stages.h"
#include "examples/example_mp3.h"
#include "examples/examples.h"
#include "logger/logger.h"

namespace quenlark::examples {

void MasterVolumenExample() {
  namespace st = audio::stream;
  auto decoded = OpenExampleMP3("sound.mp3");
  if (!decoded) return;
  std::shared_ptr<audio::SpeakerAPI> speaker = audio::NewRealSpeaker();
  const int rate = decoded->format.sampleRate.hz;
  // The second argument is a tenth of a second in samples: 4410 for a rate of 44100.
  if (auto s = speaker->Init(decoded->format.sampleRate, static_cast<int>(std::floor(rate * 0.1))); !s) {
    logger::PlainLog(fmt::format("Error opening audio output: {}", s.error().message()));
    (void)decoded->streamer->Close();
    return;
  }
  auto mixer = std::make_shared<st::Mixer>();
  mixer->Add(decoded->streamer);
  auto master = std::make_shared<st::Volume>(mixer, 2.0, 0.0, false);
  speaker->Play({master});

  std::this_thread::sleep_for(std::chrono::seconds(3));
  {
    // The speaker's lock keeps the mixing thread out while the exponent changes.
    std::lock_guard mix(*speaker);
    master->Exponent = -3.0;
  }

  // Runs until the process is interrupted.
  std::mutex mu;
  std::condition_variable never;
  std::unique_lock lock(mu);
  // The predicate is constantly false, so even a spurious wake-up goes back to waiting and the
  // locals above stay alive.
  never.wait(lock, [] { return false; });
}

}  // namespace quenlark::examples
