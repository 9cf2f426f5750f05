#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "config/config.h"

namespace quenlark::collection {

// A configured sound ready to show and play: the Sound exactly as read from the file, plus
// what was learnt from its file. Colours are not resolved here (the sound board does it).
struct SoundInfo : config::Sound {
  int64_t FileSize = 0;           // bytes
  std::string ResolvedPath;       // where the file was looked for and found
  std::string Hash;               // SHA-256 of the file, 64 lower-case hex digits
  std::string SoundWaveFilePath;  // the waveform PNG; set even when it could not be drawn
  double Duration = 0;            // length in sample frames (a count, not seconds)
  std::chrono::nanoseconds DurationTime{0};  // frames at the file's own sample rate

  const std::string& GetID() const { return ID; }
  const std::string& GetDisplayName() const { return Label; }
  const std::string& GetResolvedPath() const { return ResolvedPath; }
  const std::string& GetFile() const { return File; }
  int64_t GetFileSize() const { return FileSize; }
  const std::string& GetHash() const { return Hash; }
  bool GetLoop() const { return Loop; }
  double GetDuration() const { return Duration; }
  std::chrono::nanoseconds GetDurationTime() const { return DurationTime; }
  double GetVolume() const { return Volume; }
  const std::string& GetBackgroundColor() const { return BackgroundColor; }
  const std::string& GetTextColor() const { return TextColor; }
  const std::string& GetProgressBarColor() const { return ProgressBarColor; }
  const std::string& GetSoundWaveFilePath() const { return SoundWaveFilePath; }
  int64_t GetPosition() const { return Position; }
  bool GetMultiShoot() const { return MultiShoot; }
};

}  // namespace quenlark::collection
