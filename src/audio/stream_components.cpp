/*
 * Builds the playback chain for one source and offers volume, position and duration on it. Audio
 * flows from the source through an optional loop, the resampler, the pause switch and the volume
 * stage. The returned components also keep a handle on the source itself, ahead of the loop and
 * resampler, for seeking and position. Volume changes turn a fraction from 0 to 1 into an exponent
 * for the volume stage and are made under the speaker's settings lock when there is a speaker.
 */
#include "audio/stream_components.h"

#include <algorithm>

#include "audio/stream/resample.h"
#include "logger/logger.h"

namespace quenlark::audio {

namespace {
constexpr int kResampleQuality = 4;

// A missing speaker counts as rate 0, which Build treats as unusable.
int OutputRate(const std::shared_ptr<SpeakerAPI>& speaker) { return speaker ? speaker->SampleRate().hz : 0; }

void SetLevel(stream::Volume& volume, VolumeLevel level) { volume.SetLevel(level.exponent, level.silent); }
}  // namespace

// Maps the fraction linearly onto the exponent: 1 gives exponent 0, a gain of 1, and 0.5 gives
// half of kSilentExponent. Zero or less sets the silent flag as well, because a power of a
// positive base never quite reaches zero.
VolumeLevel VolumeFromPercent(double p) {
  if (p <= 0) return VolumeLevel{kSilentExponent, true};
  return VolumeLevel{kSilentExponent * (1 - p), false};
}

// Undoes VolumeFromPercent as long as kExponentToPercent is the reciprocal of kSilentExponent.
// Silence reads as 0 whatever the exponent, so raising a silent stream by 0.1 lands on 0.1.
double PercentFromVolume(double exponent, bool silent) {
  if (silent) return 0.0;
  return 1 - (kExponentToPercent * exponent);
}

stream::Streamer::Pull StreamSeekCloserWrapper::Stream(std::span<stream::Frame> frames) {
  // Without an inner stream the wrapper acts as an empty one: it ends at once, has length 0, and
  // accepts a seek to 0 only.
  if (!inner_) return {0, false};
  return inner_->Stream(frames);
}
std::optional<Error> StreamSeekCloserWrapper::Err() const { return inner_ ? inner_->Err() : std::nullopt; }
int64_t StreamSeekCloserWrapper::Len() const { return inner_ ? inner_->Len() : 0; }
int64_t StreamSeekCloserWrapper::Position() const { return inner_ ? inner_->Position() : 0; }
Status StreamSeekCloserWrapper::Seek(int64_t p) {
  if (!inner_) {
    if (p == 0) return {};
    return Fail("seek in an empty stream");
  }
  return inner_->Seek(p);
}

// Without a speaker there is no lock to take, which the analysis cannot follow.
void StreamComponents::lock() const QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
  // The speaker pointer must stay the same until unlock, or the release would go to a different
  // speaker or to none.
  if (speaker) speaker->LockSettings();
}
void StreamComponents::unlock() const QUENLARK_NO_THREAD_SAFETY_ANALYSIS {
  if (speaker) speaker->UnlockSettings();
}

// Reads the old level and writes the new one under one lock, so two callers cannot start from the
// same value and lose a step. The lock also gives Volume::SetLevel the single writer it needs.
void StreamComponents::IncreaseVolume(double amount) {
  double oldVolume = 0;
  VolumeLevel level;
  {
    MixerLock mix(*this);
    oldVolume = volume->Exponent;
    // The cap holds the exponent at 0: from 0.95, a step of 0.1 stops at 1.0.
    level = VolumeFromPercent(std::min(PercentFromVolume(volume->Exponent, volume->Silent) + amount, 1.0));
    SetLevel(*volume, level);
  }
  // Logged after the locked block, so the mixer does not wait for the logger.
  logger::Debug("StreamComponents volume increased", "oldVolume", oldVolume, "newVolume", level.exponent,
                "increasePercent", amount);
}

void StreamComponents::DecreaseVolume(double amount) {
  double oldVolume = 0;
  VolumeLevel level;
  {
    MixerLock mix(*this);
    oldVolume = volume->Exponent;
    // From 0.05, a step of 0.1 stops at 0.0, which turns on the silent flag rather than just a
    // very low gain.
    level = VolumeFromPercent(std::max(PercentFromVolume(volume->Exponent, volume->Silent) - amount, 0.0));
    SetLevel(*volume, level);
  }
  logger::Debug("StreamComponents volume decreased", "oldVolume", oldVolume, "newVolume", level.exponent,
                "decreasePercent", amount);
}

void StreamComponents::SetVolume(double inputPercent) {
  double oldVolume = 0;
  bool oldSilent = false;
  // Does not depend on the old level, so it is worked out before the lock is taken.
  const VolumeLevel level = VolumeFromPercent(inputPercent);
  {
    MixerLock mix(*this);
    oldVolume = volume->Exponent;
    oldSilent = volume->Silent;
    SetLevel(*volume, level);
  }
  logger::Debug("StreamComponents volume set", "oldVolume", oldVolume, "newVolume", level.exponent, "oldSilent",
                oldSilent, "newSilent", level.silent, "inputPercent", inputPercent);
}

int64_t StreamComponents::GetCurrentPosition() const { return streamer ? streamer->Position() : 0; }
int64_t StreamComponents::GetTotalSamples() const { return streamer ? streamer->Len() : 0; }
std::chrono::nanoseconds StreamComponents::GetTotalDuration() const { return format.sampleRate.D(GetTotalSamples()); }
// The position counts source frames, not output frames, so the source's own rate is the right
// divisor: frame 88200 at 44100 Hz is 2 seconds. With looping it falls back to 0 at each new pass.
std::chrono::nanoseconds StreamComponents::GetCurrentTime() const { return format.sampleRate.D(GetCurrentPosition()); }

StreamComponentsPtr StreamComponentsBuilder::Build(stream::StreamSeekerPtr source, stream::Format format, bool loop,
                                                   double initialVolumePercent) const {
  const int speakerRate = OutputRate(speaker);
  logger::Debug("Building stream components", "loop", loop, "initialVolumePercent", initialVolumePercent,
                "sampleRate", format.sampleRate.hz, "speakerSampleRate", speakerRate);

  stream::StreamerPtr toResample = source;
  if (loop) {
    // The loop and the handle kept below share one source, so a seek through the handle moves what
    // the loop plays next.
    toResample = stream::NewLoop(source);
    logger::Debug("Loop enabled for stream");
  }

  const int targetRate = OutputRate(speaker);
  // A rate no output serves (0 or less, or above the highest) gives no ratio: the resampler
  // then ends at its first pull with an error, instead of dividing by zero or sizing its
  // filters for an absurd conversion.
  const auto usable = [](int hz) { return hz > 0 && hz <= kMaxSampleRate; };
  const bool resamplable = usable(format.sampleRate.hz) && usable(targetRate);
  // 0.0 is a deliberate invalid ratio that the resampler's constructor refuses. A 48000 Hz source
  // on a 24000 Hz output gives 2.0.
  const double ratio =
      resamplable ? static_cast<double>(format.sampleRate.hz) / static_cast<double>(targetRate) : 0.0;
  auto resampled = stream::NewResample(kResampleQuality, ratio, toResample);
  logger::Debug("Stream resampled", "quality", kResampleQuality, "sourceSampleRate", format.sampleRate.hz,
                "targetSampleRate", targetRate);
  // The build still succeeds; the failure reaches the caller through Err on the chain.
  if (!resamplable) {
    logger::Warn("Stream cannot be resampled, it will end without playing", "sourceSampleRate", format.sampleRate.hz,
                 "targetSampleRate", targetRate);
  }

  // The switch sits above the resampler, so a pause stops both the source and the conversion, and
  // what soxr holds is kept for the resume.
  auto ctrl = std::make_shared<stream::Ctrl>(resampled, false);
  const VolumeLevel level = VolumeFromPercent(initialVolumePercent);
  auto volume = std::make_shared<stream::Volume>(ctrl, kVolumeBase, level.exponent, level.silent);

  stream::StreamSeekCloserPtr handle;
  // A source that can be closed becomes the handle itself, so Close reaches it. Any other source,
  // including a null one, for which the cast gives null, goes into the wrapper.
  if (auto closer = std::dynamic_pointer_cast<stream::StreamSeekCloser>(source)) {
    handle = std::move(closer);
    logger::Debug("Using baseStreamer as StreamSeekCloser");
  } else {
    handle = std::make_shared<StreamSeekCloserWrapper>(source);
    logger::Debug("Using StreamSeekCloserWrapper");
  }

  auto components = std::make_shared<StreamComponents>();
  components->streamer = std::move(handle);
  components->ctrl = std::move(ctrl);
  components->volume = std::move(volume);
  components->speaker = speaker;
  components->format = format;
  logger::Debug("StreamComponents built successfully", "totalSamples", components->GetTotalSamples());
  return components;
}

std::shared_ptr<StreamComponentsBuilder> NewStreamComponentsBuilder(std::shared_ptr<SpeakerAPI> speaker) {
  // Taken before the move below, which leaves speaker empty.
  const bool hasSpeaker = speaker != nullptr;
  auto builder = std::make_shared<StreamComponentsBuilder>(std::move(speaker));
  logger::Debug("StreamComponentsBuilder initialized", "hasSpeaker", hasSpeaker);
  return builder;
}

}  // namespace quenlark::audio
