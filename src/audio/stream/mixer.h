#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

// Sums any number of streamers. It never ends: with nothing to play it yields silence. A
// streamer that reports its end (ok == false) is dropped in the same pull; one that returns
// fewer frames than asked while going on contributes silence for the rest of that pull.
// Not synchronised: the output guards it with its mixer lock (Add, Clear and Stream all run
// under that lock).
class Mixer : public Streamer {
 public:
  Mixer() = default;

  void Add(StreamerPtr s);
  // Number of streamers currently mixed.
  std::size_t Len() const { return streamers_.size(); }
  // Drops every streamer.
  void Clear();
  // Moves every streamer whose pull may block now (MayBlock) to the end of into.
  void TakeBlocking(std::vector<StreamerPtr>& into);
  // Moves every streamer to the end of into; the mixer keeps its storage.
  void TakeAll(std::vector<StreamerPtr>& into);
  // Sizes the mixer for pulls of up to frames, so that such a pull does not allocate.
  void Reserve(std::size_t frames);
  // Where streamers that end go instead of being released in the pull that drops them (on a
  // thread that must not wait for a release); nullptr releases them there.
  void DropInto(std::vector<StreamerPtr>* ended) { dropInto_ = ended; }

  // Fills all of frames and returns {frames.size(), true}.
  Pull Stream(std::span<Frame> frames) override;
  // As Stream, but adds the sum times gain into out; scratch goes unused (the mixer has its own).
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame> scratch) override;
  // Whether a streamer gave any frame to the last pull (silence counts; a streamer with
  // nothing ready yet, such as a buffer still being decoded, does not).
  bool Yielded() const { return yielded_; }

 private:
  std::vector<StreamerPtr> streamers_;
  bool yielded_ = false;
  std::vector<Frame> scratch_;
  std::vector<StreamerPtr>* dropInto_ = nullptr;
};

}  // namespace quenlark::audio::stream
