#include "audio/stream/mixer.h"

#include <algorithm>
#include <iterator>

namespace quenlark::audio::stream {

void Mixer::Add(StreamerPtr s) {
  if (s) streamers_.push_back(std::move(s));
}

void Mixer::Clear() { streamers_.clear(); }

void Mixer::TakeBlocking(std::vector<StreamerPtr>& into) {
  auto blocking = std::partition(streamers_.begin(), streamers_.end(),
                                 [](const StreamerPtr& s) { return !s->MayBlock(); });
  std::move(blocking, streamers_.end(), std::back_inserter(into));
  streamers_.erase(blocking, streamers_.end());
}

void Mixer::TakeAll(std::vector<StreamerPtr>& into) {
  std::move(streamers_.begin(), streamers_.end(), std::back_inserter(into));
  streamers_.clear();
}

void Mixer::Reserve(std::size_t frames) {
  if (scratch_.size() < frames) scratch_.resize(frames);
}

Streamer::Pull Mixer::Stream(std::span<Frame> frames) {
  std::fill(frames.begin(), frames.end(), Frame{});
  return StreamAdd(frames, 1.0f, {});
}

Streamer::Pull Mixer::StreamAdd(std::span<Frame> frames, float gain, std::span<Frame>) {
  const std::size_t total = frames.size();
  if (scratch_.size() < total) scratch_.resize(total);
  Frame* out = frames.data();
  yielded_ = false;

  std::size_t i = 0;
  while (i < streamers_.size()) {
    Streamer& s = *streamers_[i];
    bool ended = false;
    std::size_t done = 0;
    // Keep pulling a short pull that still goes on (a sequence crossing a boundary), but stop
    // at an empty one so a stream that never yields cannot spin the thread that mixes.
    while (done < total) {
      const auto [n, ok] = s.StreamAdd(std::span<Frame>(out + done, total - done), gain,
                                       std::span<Frame>(scratch_.data(), total - done));
      done += static_cast<std::size_t>(std::max(n, 0));
      yielded_ = yielded_ || n > 0;
      if (!ok) {
        ended = true;
        break;
      }
      if (n == 0) break;
    }
    if (ended) {
      if (dropInto_) dropInto_->push_back(std::move(streamers_[i]));
      // Order among streamers does not matter for a sum.
      streamers_[i] = std::move(streamers_.back());
      streamers_.pop_back();
    } else {
      ++i;
    }
  }
  return {static_cast<int>(total), true};
}

}  // namespace quenlark::audio::stream
