#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "audio/speaker_api.h"
#include "audio/stream/stages.h"
#include "audio/stream/streamer.h"
#include "core/thread_annotations.h"

namespace quenlark::audio {

// The volume mapping used everywhere: a fraction p (0 silent, 1 full) and the volume stage's
// base-2 exponent and silent flag. p <= 0 is silent with exponent -8; otherwise the exponent is
// -8 * (1 - p), so 1 leaves the samples unchanged and each step of 1/8 is a factor of 2.
inline constexpr double kVolumeBase = 2.0;
inline constexpr double kSilentExponent = -8.0;
inline constexpr double kExponentToPercent = -0.125;  // 1 / kSilentExponent

struct VolumeLevel {
  double exponent = 0.0;
  bool silent = false;
};

VolumeLevel VolumeFromPercent(double p);
double PercentFromVolume(double exponent, bool silent);

// Holds a seekable stream that has nothing to close (samples in memory) where a closable one
// is needed; everything but Close is passed on unchanged, and Close does nothing.
class StreamSeekCloserWrapper final : public stream::StreamSeekCloser {
 public:
  explicit StreamSeekCloserWrapper(stream::StreamSeekerPtr inner) : inner_(std::move(inner)) {}
  Pull Stream(std::span<stream::Frame> frames) override;
  std::optional<Error> Err() const override;
  bool MayBlock() const override { return inner_ && inner_->MayBlock(); }
  int64_t Len() const override;
  int64_t Position() const override;
  Status Seek(int64_t p) override;
  Status Close() override { return {}; }

 private:
  stream::StreamSeekerPtr inner_;
};

// One instance's chain: source -> [endless loop] -> resampler -> ctrl -> volume. The output
// pulls `volume` (followed by an end marker); ctrl and volume change only
// under the speaker's mixer lock. Built detached: nothing here is attached to the output.
class StreamComponents {
 public:
  // The source, for position, length and closing (a wrapper when it has nothing to close).
  stream::StreamSeekCloserPtr streamer;
  std::shared_ptr<stream::Ctrl> ctrl;
  std::shared_ptr<stream::Volume> volume;
  std::shared_ptr<SpeakerAPI> speaker;
  stream::Format format;

  // Raises the fraction by amount, at most to 1.
  void IncreaseVolume(double amount) QUENLARK_EXCLUDES(*speaker);
  // Lowers the fraction by amount, at least to 0 (a negative amount may go above 1).
  void DecreaseVolume(double amount) QUENLARK_EXCLUDES(*speaker);
  // Sets the fraction; above 1 amplifies.
  void SetVolume(double inputPercent) QUENLARK_EXCLUDES(*speaker);

  // Source position and length in frames at the source's rate (one pass when looping).
  int64_t GetCurrentPosition() const;
  int64_t GetTotalSamples() const;
  // Frames as time at the source's rate, whole nanoseconds truncated; 0 at a rate of 0 or less.
  std::chrono::nanoseconds GetTotalDuration() const;
  std::chrono::nanoseconds GetCurrentTime() const;

  // The speaker's mixer lock for settings (nothing without a speaker), as a BasicLockable:
  // hold it with MixerLock around every change of volume's level. A pause, and taking the
  // chain out of the mix, need the whole lock (the speaker itself).
  void lock() const QUENLARK_ACQUIRE(*speaker);
  void unlock() const QUENLARK_RELEASE(*speaker);
};

// Holds a chain's mixer lock to the end of its scope, as the analysis sees it.
class QUENLARK_SCOPED_CAPABILITY MixerLock {
 public:
  explicit MixerLock(const StreamComponents& chain) QUENLARK_ACQUIRE(*chain.speaker) : chain_(chain) {
    chain_.lock();
  }
  ~MixerLock() QUENLARK_RELEASE() { chain_.unlock(); }
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;

 private:
  const StreamComponents& chain_;
};

// Holds the whole mixer lock of a chain's speaker (no pull of any chain under way) to the end
// of its scope, as the analysis sees it: for a pause and for taking the chain out of the mix.
class QUENLARK_SCOPED_CAPABILITY WholeMixerLock {
 public:
  explicit WholeMixerLock(const StreamComponents& chain) QUENLARK_ACQUIRE(*chain.speaker)
      QUENLARK_NO_THREAD_SAFETY_ANALYSIS : speaker_(chain.speaker.get()) {
    if (speaker_) speaker_->Lock();
  }
  ~WholeMixerLock() QUENLARK_RELEASE() QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
    if (speaker_) speaker_->Unlock();
  }
  WholeMixerLock(const WholeMixerLock&) = delete;
  WholeMixerLock& operator=(const WholeMixerLock&) = delete;

 private:
  SpeakerAPI* speaker_;
};

using StreamComponentsPtr = std::shared_ptr<StreamComponents>;

class StreamComponentsBuilder {
 public:
  explicit StreamComponentsBuilder(std::shared_ptr<SpeakerAPI> speaker) : speaker(std::move(speaker)) {}

  // A new chain over source at the output's current rate (speaker->SampleRate()). A rate of 0
  // or less on either side (or no speaker) gives a chain whose resampler ends, with an error,
  // at its first pull: it plays nothing rather than fail.
  StreamComponentsPtr Build(stream::StreamSeekerPtr source, stream::Format format, bool loop,
                            double initialVolumePercent) const;

  std::shared_ptr<SpeakerAPI> speaker;
};

std::shared_ptr<StreamComponentsBuilder> NewStreamComponentsBuilder(std::shared_ptr<SpeakerAPI> speaker);

}  // namespace quenlark::audio
