/*
 * Implements the stages that are chained between a source and the mixer: repeating, pausing,
 * scaling, sequencing, running a callback and producing silence. A pull enters at the outermost
 * stage and is handed down to its source, and the frame count and the go-on flag travel back up.
 * Loop and Seq share one Run each between Stream and StreamAdd, so both paths treat ends, errors
 * and empty pulls alike. Apart from the atomics in Ctrl and Volume, stage state is plain, so pulls
 * on one stage must not overlap.
 */
#include "audio/stream/stages.h"

#include <algorithm>
#include <cmath>

namespace quenlark::audio::stream {

namespace {
inline void Zero(std::span<Frame> frames) { std::fill(frames.begin(), frames.end(), Frame{}); }
}  // namespace

// Run tests ended_ before it calls pull, which keeps the lambdas from dereferencing a null source.
Loop::Loop(StreamSeekerPtr source) : source_(std::move(source)) {
  if (!source_) ended_ = true;
}

Streamer::Pull Loop::Stream(std::span<Frame> frames) {
  return Run(frames.size(), [&](std::size_t at) { return source_->Stream(frames.subspan(at)); });
}

Streamer::Pull Loop::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  return Run(out.size(), [&](std::size_t at) { return source_->StreamAdd(out.subspan(at), gain, scratch); });
}

// Fills one pull across as many passes as it takes. With a 300-frame source and a pull of 512, the
// first pass gives 300 frames, the source is sent back to 0, and the second pass gives the other
// 212.
template <typename PullFrom>
Streamer::Pull Loop::Run(std::size_t total, PullFrom pull) {
  if (ended_) return {0, false};
  std::size_t filled = 0;
  while (filled < total) {
    const auto [n, ok] = pull(filled);
    filled += static_cast<std::size_t>(n);
    // Counted before the flag is looked at, so frames that arrive together with the end still mark
    // the pass as non-empty.
    passFrames_ += n;
    if (ok) {
      if (n == 0) break;  // nothing now; try again on the next pull rather than spin
      continue;
    }
    // A failure also shows up as ok == false, so it must be told apart from a normal end before
    // seeking back.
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

bool Loop::MayBlock() const { return source_ && source_->MayBlock(); }

std::shared_ptr<Loop> NewLoop(StreamSeekerPtr source) { return std::make_shared<Loop>(std::move(source)); }

Streamer::Pull Ctrl::Stream(std::span<Frame> frames) {
  if (!Source || Paused) {
    Zero(frames);
    // Reports a full pull, so the stage above takes a pause neither for an end nor for a source
    // with nothing ready.
    return {static_cast<int>(frames.size()), true};
  }
  return Source->Stream(frames);
}

Streamer::Pull Ctrl::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  if (!Source || Paused) return {static_cast<int>(out.size()), true};  // silence adds nothing
  return Source->StreamAdd(out, gain, scratch);
}

std::optional<Error> Ctrl::Err() const { return Source ? Source->Err() : std::nullopt; }

Streamer::Pull Volume::Stream(std::span<Frame> frames) {
  if (!Source) return {0, false};
  // Read once before the pull, so one gain covers all its frames.
  const Level level = Read();
  const Pull p = Source->Stream(frames);
  const auto out = frames.first(static_cast<std::size_t>(std::max(p.n, 0)));
  if (level.silent) {
    Zero(out);
    return p;
  }
  if (level.gain != 1.0f) Scale(out, level.gain);
  return p;
}

Streamer::Pull Volume::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  if (!Source) return {0, false};
  const Level level = Read();
  // Silent still pulls, so time goes on; nothing is added.
  if (level.silent) return Source->Stream(scratch.first(out.size()));
  // Gains multiply down the chain: 0.5 from above and 0.5 here reach the source as 0.25.
  return Source->StreamAdd(out, gain * level.gain, scratch);
}

// Writes as a sequence lock: the count goes from 4 to 5, the values are stored, then it goes to 6.
// The release fence ensures that a reader who sees a new value also sees the odd count. Two
// writers at once could start from the same count and break this.
void Volume::SetLevel(double exponent, bool silent) {
  const uint32_t at = changes_.load(std::memory_order_relaxed);
  changes_.store(at + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  Exponent.store(exponent, std::memory_order_relaxed);
  Silent.store(silent, std::memory_order_relaxed);
  changes_.store(at + 2, std::memory_order_release);
}

// Never waits or retries: if the count is odd, or moved while the values were read, the previous
// level serves for this pull and the next pull tries again. Base is not written by SetLevel, so
// the count does not cover it.
Volume::Level Volume::Read() {
  const uint32_t before = changes_.load(std::memory_order_acquire);
  if (before & 1) return last_;
  const double base = Base.load(std::memory_order_relaxed);
  const double exponent = Exponent.load(std::memory_order_relaxed);
  const bool silent = Silent.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (changes_.load(std::memory_order_relaxed) != before) return last_;
  if (base != lastBase_ || exponent != lastExponent_) {
    lastBase_ = base;
    lastExponent_ = exponent;
    // Base 2 with exponent -1 gives a gain of 0.5, and exponent 0 gives 1.
    last_.gain = static_cast<float>(std::pow(base, exponent));
  }
  last_.silent = silent;
  return last_;
}

std::optional<Error> Volume::Err() const { return Source ? Source->Err() : std::nullopt; }

Seq::Seq(std::vector<StreamerPtr> streamers) : streamers_(std::move(streamers)) {
  // Run dereferences the entry at next_ without a check, so nulls must go here.
  std::erase(streamers_, nullptr);
}

Streamer::Pull Seq::Stream(std::span<Frame> frames) {
  return Run(frames.size(), [&](Streamer& s, std::size_t at) { return s.Stream(frames.subspan(at)); });
}

Streamer::Pull Seq::StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) {
  return Run(out.size(), [&](Streamer& s, std::size_t at) { return s.StreamAdd(out.subspan(at), gain, scratch); });
}

template <typename PullFrom>
Streamer::Pull Seq::Run(std::size_t total, PullFrom pull) {
  std::size_t filled = 0;
  while (filled < total && next_ < streamers_.size()) {
    Streamer& s = *streamers_[next_];
    const auto [n, ok] = pull(s, filled);
    filled += static_cast<std::size_t>(n);
    if (!ok) {
      // Must come before the reset, which may destroy the streamer s refers to.
      if (!err_) err_ = s.Err();
      // Let go of what has ended: a drained source need not stay alive inside the mix.
      streamers_[next_].reset();
      ++next_;
      continue;
    }
    // The current streamer goes on but has nothing ready; moving to the next one would break the
    // order.
    if (n == 0) break;
  }
  if (filled == 0 && next_ >= streamers_.size()) return {0, false};
  return {static_cast<int>(filled), true};
}

bool Seq::MayBlock() const {
  // Entries before next_ have ended and been reset, so only the current and coming ones count.
  return std::any_of(streamers_.begin() + static_cast<std::ptrdiff_t>(std::min(next_, streamers_.size())),
                     streamers_.end(), [](const StreamerPtr& s) { return s && s->MayBlock(); });
}

std::shared_ptr<Seq> NewSeq(std::vector<StreamerPtr> streamers) { return std::make_shared<Seq>(std::move(streamers)); }

Streamer::Pull Callback::Stream(std::span<Frame>) {
  if (!done_) {
    // Set before the call, so fn_ cannot run a second time even if it throws or leads to another
    // pull.
    done_ = true;
    if (fn_) fn_();
  }
  return {0, false};
}

std::shared_ptr<Callback> NewCallback(std::function<void()> fn) { return std::make_shared<Callback>(std::move(fn)); }

// A negative left_ means endless and is never counted down. Otherwise, with 100 left and 512
// wanted, it returns 100 and leaves 0, and the next pull reports the end.
std::size_t Silence::Take(std::size_t want) {
  if (left_ < 0) return want;
  const auto n = static_cast<std::size_t>(std::min<int64_t>(left_, static_cast<int64_t>(want)));
  left_ -= static_cast<int64_t>(n);
  return n;
}

Streamer::Pull Silence::Stream(std::span<Frame> frames) {
  if (left_ == 0) return {0, false};
  const std::size_t n = Take(frames.size());
  Zero(frames.first(n));
  return {static_cast<int>(n), true};
}

Streamer::Pull Silence::StreamAdd(std::span<Frame> out, float, std::span<Frame>) {
  if (left_ == 0) return {0, false};
  // Leaves out untouched but still counts the frames, so a finite silence lasts as long here as
  // through Stream.
  return {static_cast<int>(Take(out.size())), true};
}

}  // namespace quenlark::audio::stream
