#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"
#include "logger/logger.h"

namespace quenlark::examples {

// Opens and decodes the MP3 at path for the console demonstrations; on a failure logs why and
// gives nothing (the file is closed again when only the decoding failed).
inline std::optional<audio::DecodedSound> OpenExampleMP3(const std::string& path) {
  auto file = audio::NewDefaultFileSystem()->Open(path);
  if (!file) {
    logger::PlainLog(fmt::format("Error opening sound file: {}", file.error().message()));
    return std::nullopt;
  }
  auto decoded = audio::NewDefaultAudioDecoder()->DecodeMP3(*file);
  if (!decoded) {
    (void)(*file)->Close();
    logger::PlainLog(fmt::format("Error decoding sound file: {}", decoded.error().message()));
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace quenlark::examples
