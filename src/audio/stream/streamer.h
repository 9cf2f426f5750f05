#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/error.h"

namespace quenlark::audio::stream {

// One stereo frame of 32-bit float samples, nominally in [-1, 1].
struct Frame {
  float left = 0.0f;
  float right = 0.0f;
};

// Sample rate in frames per second, with conversions between frames and time spans.
struct SampleRate {
  int hz = 0;

  // Frames in the span d (truncated toward zero).
  int64_t N(std::chrono::nanoseconds d) const;
  // Span of n frames, as whole nanoseconds; zero when the rate is 0 or less.
  std::chrono::nanoseconds D(int64_t n) const;
  friend bool operator==(SampleRate, SampleRate) = default;
};

// What a decoded stream holds: its rate, its channel count and the bytes of one sample.
struct Format {
  SampleRate sampleRate;
  int numChannels = 2;
  int precision = 2;
};

// A source of frames. Stream fills the front of `frames` and returns how many it wrote and
// whether the stream goes on; (0, false) means it has ended. After an end, Err() tells
// whether it ended because of a failure.
class Streamer {
 public:
  virtual ~Streamer() = default;
  struct Pull {
    int n = 0;
    bool ok = false;
  };
  virtual Pull Stream(std::span<Frame> frames) = 0;
  virtual std::optional<Error> Err() const { return std::nullopt; }

  // As Stream, but adds gain times the frames into out (out[i] += gain * frame i) instead of
  // writing them; frames past the returned count are left as they were. scratch, at least
  // out.size() frames and not overlapping out, may be used for the samples on the way. The
  // mixer pulls through this, so a stage that can scale and sum in the same pass over its
  // samples saves one; the default streams into scratch and adds.
  virtual Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch);

  // Whether a pull may wait on something slow (a file read, a decoder): the output mixes such
  // streams ahead on a thread of its own and the others on the device's thread. A stage
  // answers for the sources it holds now; a stream of unknown make is taken to wait. A stream
  // that does not wait comes to wait only by a change made under the output's mixer lock (a
  // stage given another source), which is when the output asks again.
  virtual bool MayBlock() const { return true; }
};

// out[i] += gain * in[i] over n frames; out and in do not overlap.
void AddScaled(Frame* out, const Frame* in, std::size_t n, float gain);
// frames[i] *= gain.
void Scale(std::span<Frame> frames, float gain);

// A streamer over a finite sequence of frames that can be repositioned.
class StreamSeeker : public Streamer {
 public:
  // Total length in frames.
  virtual int64_t Len() const = 0;
  // Index of the next frame Stream will produce. Safe to read from any thread.
  virtual int64_t Position() const = 0;
  // Moves to frame p, 0 <= p <= Len().
  virtual Status Seek(int64_t p) = 0;
};

// A seekable streamer that holds a resource (an open file); Close releases it and is safe twice.
class StreamSeekCloser : public StreamSeeker {
 public:
  virtual Status Close() = 0;
};

using StreamerPtr = std::shared_ptr<Streamer>;
using StreamSeekerPtr = std::shared_ptr<StreamSeeker>;
using StreamSeekCloserPtr = std::shared_ptr<StreamSeekCloser>;

}  // namespace quenlark::audio::stream
