#include "audio/stream/stages.h"

#include <algorithm>
#include <cmath>

namespace quenlark::audio::stream {

namespace {
inline void Zero(std::span<Frame> frames) { std::fill(frames.begin(), frames.end(), Frame{}); }
}  // namespace

Loop::Loop(StreamSeekerPtr source) : source_(std::move(source)) {
  if (!source_) ended_ = true;
}

Streamer::Pull Loop::Stream(std::span<Frame> frames) {
  if (ended_) return {0, false};
  std::size_t filled = 0;
  while (filled < frames.size()) {
    const auto [n, ok] = source_->Stream(frames.subspan(filled));
    filled += static_cast<std::size_t>(n);
    passFrames_ += n;
    if (ok) {
      if (n == 0) break;  // nothing now; try again on the next pull rather than spin
      continue;
    }
    if (auto err = source_->Err()) {
      err_ = std::move(err);
      ended_ = true;
      break;
    }
    if (passFrames_ == 0) {  // an empty pass would repeat forever
      ended_ = true;
      break;
    }
    if (auto st = source_->Seek(0); !st) {
      err_ = Error::Wrap("loop", st.error());
      ended_ = true;
      break;
    }
    passFrames_ = 0;
  }
  if (filled == 0 && ended_) return {0, false};
  return {static_cast<int>(filled), true};
}

std::shared_ptr<Loop> NewLoop(StreamSeekerPtr source) { return std::make_shared<Loop>(std::move(source)); }

Streamer::Pull Ctrl::Stream(std::span<Frame> frames) {
  if (!Source || Paused) {
    Zero(frames);
    return {static_cast<int>(frames.size()), true};
  }
  return Source->Stream(frames);
}

std::optional<Error> Ctrl::Err() const { return Source ? Source->Err() : std::nullopt; }

Streamer::Pull Volume::Stream(std::span<Frame> frames) {
  if (!Source) return {0, false};
  const Pull p = Source->Stream(frames);
  const auto out = frames.first(static_cast<std::size_t>(std::max(p.n, 0)));
  if (Silent) {
    Zero(out);
    return p;
  }
  if (Base != lastBase_ || Exponent != lastExponent_) {
    lastBase_ = Base;
    lastExponent_ = Exponent;
    gain_ = static_cast<float>(std::pow(Base, Exponent));
  }
  if (gain_ != 1.0f) {
    const float g = gain_;
    for (Frame& f : out) {
      f.left *= g;
      f.right *= g;
    }
  }
  return p;
}

std::optional<Error> Volume::Err() const { return Source ? Source->Err() : std::nullopt; }

Seq::Seq(std::vector<StreamerPtr> streamers) : streamers_(std::move(streamers)) {
  std::erase(streamers_, nullptr);
}

Streamer::Pull Seq::Stream(std::span<Frame> frames) {
  std::size_t filled = 0;
  while (filled < frames.size() && next_ < streamers_.size()) {
    Streamer& s = *streamers_[next_];
    const auto [n, ok] = s.Stream(frames.subspan(filled));
    filled += static_cast<std::size_t>(n);
    if (!ok) {
      if (!err_) err_ = s.Err();
      // Let go of what has ended: a drained source need not stay alive inside the mix.
      streamers_[next_].reset();
      ++next_;
      continue;
    }
    if (n == 0) break;
  }
  if (filled == 0 && next_ >= streamers_.size()) return {0, false};
  return {static_cast<int>(filled), true};
}

std::shared_ptr<Seq> NewSeq(std::vector<StreamerPtr> streamers) { return std::make_shared<Seq>(std::move(streamers)); }

Streamer::Pull Callback::Stream(std::span<Frame>) {
  if (!done_) {
    done_ = true;
    if (fn_) fn_();
  }
  return {0, false};
}

std::shared_ptr<Callback> NewCallback(std::function<void()> fn) { return std::make_shared<Callback>(std::move(fn)); }

Streamer::Pull Silence::Stream(std::span<Frame> frames) {
  std::size_t n = frames.size();
  if (left_ >= 0) {
    if (left_ == 0) return {0, false};
    n = static_cast<std::size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    left_ -= static_cast<int64_t>(n);
  }
  Zero(frames.first(n));
  return {static_cast<int>(n), true};
}

}  // namespace quenlark::audio::stream
