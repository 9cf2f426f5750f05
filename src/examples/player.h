#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/speaker_api.h"
#include "audio/stream/stages.h"
#include "audio/stream/streamer.h"
#include "core/error.h"

namespace quenlark::examples {

// Every file below dir (sub-folders too, depth-first in name order) whose name ends in
// exactly ".mp3"; paths as built from dir. Unreadable entries are skipped; a missing dir gives
// an empty list.
std::vector<std::string> loadSoundFiles(const std::string& dir);

struct OpenedMP3 {
  audio::stream::StreamSeekCloserPtr stream;
  audio::stream::Format format;
};

// Opens and decodes an MP3 file and prints "Reproduciendo: <path>" on standard output.
Result<OpenedMP3> openMP3(const std::string& path);

// The list player's chain: volume over a pause switch over the loaded file. The chain never
// ends (it plays silence with nothing loaded or after the file's end), so it stays with the
// output for the whole run.
class Player {
 public:
  explicit Player(std::shared_ptr<audio::SpeakerAPI> speaker);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Plays stream from its start, unchanged (no resampling), replacing and closing the stream
  // loaded before.
  void Load(audio::stream::StreamSeekCloserPtr stream, audio::stream::Format format);
  void PauseToggle();
  void VolumeUp();
  void VolumeDown();

  // What the output plays.
  audio::stream::StreamerPtr Chain() const { return volume; }
  audio::stream::StreamSeekCloserPtr Loaded() const { return loaded_; }

  std::shared_ptr<audio::stream::Ctrl> ctrl;
  std::shared_ptr<audio::stream::Volume> volume;

 private:
  std::shared_ptr<audio::SpeakerAPI> speaker_;
  audio::stream::StreamSeekCloserPtr loaded_;
};

}  // namespace quenlark::examples
