#pragma once

// Small sources and a pull helper for tests of the sample-stream layer.

#include <atomic>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream::testing {

// A seekable source over given frames; counts how often it is pulled.
class FramesSource : public StreamSeeker {
 public:
  explicit FramesSource(std::vector<Frame> frames) : frames_(std::move(frames)) {}

  Pull Stream(std::span<Frame> out) override {
    ++pulls;
    const int64_t left = Len() - pos_;
    if (left <= 0) return {0, false};
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(out.size()));
    for (int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = frames_[static_cast<std::size_t>(pos_ + i)];
    pos_ += n;
    return {static_cast<int>(n), true};
  }
  int64_t Len() const override { return static_cast<int64_t>(frames_.size()); }
  int64_t Position() const override { return pos_; }
  Status Seek(int64_t p) override {
    if (p < 0 || p > Len()) return Fail("bad seek");
    pos_ = p;
    return {};
  }

  int pulls = 0;

 private:
  std::vector<Frame> frames_;
  int64_t pos_ = 0;
};

// Frames whose left sample is i+1 and right -(i+1), scaled, so order and channel are visible.
inline std::vector<Frame> Ramp(int n, float step = 0.001f) {
  std::vector<Frame> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = {step * static_cast<float>(i + 1), -step * static_cast<float>(i + 1)};
  return out;
}

inline std::vector<Frame> Sine(int n, double hz, int rate, float amp = 0.5f) {
  std::vector<Frame> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float v = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    out[static_cast<std::size_t>(i)] = {v, v};
  }
  return out;
}

// Pulls s in chunks of `chunk` frames until it ends (or maxFrames is reached) and returns
// everything it produced.
inline std::vector<Frame> PullAll(Streamer& s, std::size_t chunk = 512, std::size_t maxFrames = 10'000'000) {
  std::vector<Frame> out;
  std::vector<Frame> buf(chunk);
  int idle = 0;
  while (out.size() < maxFrames) {
    const auto [n, ok] = s.Stream(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (!ok) break;
    if (n == 0 && ++idle > 100) break;
  }
  return out;
}

// Crossings of zero from below, a plain frequency estimate.
inline int RisingZeroCrossings(const std::vector<Frame>& frames) {
  int count = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i - 1].left < 0.0f && frames[i].left >= 0.0f) ++count;
  }
  return count;
}

}  // namespace quenlark::audio::stream::testing
