#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_system.h"
#include "core/error.h"

namespace quenlark::config {

// Colour fields hold "#RRGGBBAA" or are empty (then the collection's, then the theme's applies).
struct Sound {
  std::string ID;
  std::string Label;
  std::string File;  // absolute, or relative to the configuration file's folder
  bool Loop = false;
  bool MultiShoot = false;
  double Volume = 0;     // 0 silent .. 1 full; not range-checked
  int64_t Position = 0;  // place on the board, ascending; not written when 0
  std::string BackgroundColor;
  std::string TextColor;
  std::string ProgressBarColor;
  std::string SoundWaveColor;

  bool operator==(const Sound&) const = default;
};

struct Collection {
  std::string ID;
  std::string Name;
  // nullopt: never filled (written as null); an empty list is written as [].
  std::optional<std::vector<Sound>> Sounds;
  std::string SoundWaveColor;
  std::string ProgressBarColor;
  std::string TextColor;
  std::string BackgroundColor;

  bool operator==(const Collection&) const = default;

  // The sounds in stored order (empty when never filled).
  std::vector<Sound> GetSounds() const;
  // {"total_sounds": number of sounds}.
  std::map<std::string, int64_t> GetStats() const;
  // A copy of the first sound with this ID, or "sound '<id>' not found in collection".
  Result<Sound> GetSoundByID(std::string_view soundID) const;
};

struct Audio {
  int64_t SampleRate = 0;

  bool operator==(const Audio&) const = default;
};

struct Config {
  ::quenlark::config::Audio Audio;
  std::vector<Collection> Collections;  // stored order; new ones are appended

  bool operator==(const Config&) const = default;

  // A copy of the first collection with this ID, or
  // "collection '<id>' not found in configuration".
  Result<Collection> FindCollection(std::string_view collectionID) const;
  const std::vector<Collection>& GetCollections() const { return Collections; }
};

// Decodes a configuration text: keys matched to fields regardless of letter case (an exact match
// first), unknown keys ignored, absent or null members left at their zero value; any value of
// the wrong JSON type, or any syntax error, fails the whole decode. No records are logged.
Result<Config> DecodeConfigJSON(std::string_view text);

// Encodes cfg as two-space indented JSON, without a final newline. Fails only for a volume that
// is not a finite number ("json: unsupported value: NaN"). No records are logged.
Result<std::string> EncodeConfigJSON(const Config& cfg);

namespace detail {
// EncodeConfigJSON starting from initialRoom bytes of room (it grows as needed); for tests.
Result<std::string> EncodeConfigJSON(const Config& cfg, std::size_t initialRoom);
}  // namespace detail

// Reads and decodes the file at configPath (with the configuration service's records).
Result<Config> newConfigFromFile(FileSystemInterface& fileSystem, const std::string& configPath);
// Decodes a configuration text (with the configuration service's records).
Result<Config> newConfigFromJSON(std::string_view text);

}  // namespace quenlark::config
