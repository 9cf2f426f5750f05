#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/sound_info.h"
#include "core/error.h"

namespace quenlark::collection {

// Turns the sounds of one collection into SoundInfo records. Sounds whose file is missing or
// is not readable MP3 are dropped (with a Warn record); the rest come sorted by Position
// (stable). A missing waveform picture is drawn on the way, on the calling thread's behalf.
// Safe to call from several threads at once.
class SoundInfoProvider {
 public:
  // Asked between sounds; true once the caller no longer wants the result.
  using StopRequested = std::function<bool()>;

  virtual ~SoundInfoProvider() = default;
  virtual Result<std::vector<SoundInfo>> GetSoundInfos(const std::string& collectionID) = 0;
  // GetSoundInfos that gives up once stop() says so: every sound under way is finished (a
  // picture is never left half-written), the rest are not begun, and the error says it
  // stopped. A null stop never stops.
  virtual Result<std::vector<SoundInfo>> GetSoundInfosCancellable(const std::string& collectionID,
                                                                  const StopRequested& stop) {
    (void)stop;
    return GetSoundInfos(collectionID);
  }

  // A part of the sounds in board order; last is false while more are to come.
  using PartReady = std::function<void(std::vector<SoundInfo> part, bool last)>;
  // GetSoundInfosCancellable handed out in parts, so that a caller can show the first sounds
  // while the rest are worked on: the first firstPart of the collection's sounds in board order
  // (less those dropped), as soon as they are described and drawn, then the rest in parts of
  // four times that many (the last one up to twice as long), each as soon as it is. Together they
  // are what GetSoundInfosCancellable returns, in its order. Nothing comes after an error or a
  // stop. The default hands everything out at the end, in one part.
  virtual Status GetSoundInfosInParts(const std::string& collectionID, const StopRequested& stop,
                                      std::size_t firstPart, const PartReady& onPart) {
    (void)firstPart;
    auto infos = GetSoundInfosCancellable(collectionID, stop);
    if (!infos) return std::unexpected(std::move(infos.error()));
    onPart(std::move(*infos), true);
    return {};
  }
};

// The provider for the configuration file at configPath (empty: the per-user default). Its
// default waveform colour is the shared built-in theme's dark "primary". Cannot fail.
std::shared_ptr<SoundInfoProvider> NewSoundInfoProvider(const std::string& configPath);

// The first of soundColor and collectionColor that isValidSoundWaveColor accepts, trimmed;
// else defaultColor unchanged.
std::string resolveSoundWaveColor(std::string_view soundColor, std::string_view collectionColor,
                                  std::string_view defaultColor);
// "#" and exactly eight hex digits once white space is trimmed from both ends.
bool isValidSoundWaveColor(std::string_view color);

}  // namespace quenlark::collection
