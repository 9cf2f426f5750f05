#pragma once

#include <optional>
#include <string>

#include "audio/core_sound.h"

namespace quenlark::examples {

struct SoundCommandResult {
  std::optional<std::string> answer;  // the text written to standard output, line break included
  bool quit = false;
};

// One line of the "sound" demonstration's command reader, acted on the instance.
SoundCommandResult HandleSoundCommand(audio::CoreSoundInterface& sound, const std::string& line);

}  // namespace quenlark::examples
