#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

// Decoded samples held in memory as 16-bit PCM in the source's channel layout (mono stays
// mono), so a stereo frame costs 4 bytes and a mono frame 2; frames are converted to float
// stereo only when read. Fill it first, then share it (std::shared_ptr) and hand out
// streamers with Slice: each streamer holds the buffer, so it keeps playing after the last
// other owner (the cache, for instance) has let go.
// Appending is not synchronised with reading: finish filling before handing out streamers.
class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  // numChannels is clamped to 1 or 2; precision is always 2 (16-bit) in the stored format.
  explicit Buffer(Format format);

  const Format& format() const { return format_; }
  // Number of frames held.
  int64_t Len() const { return static_cast<int64_t>(samples_.size()) / channels_; }
  // Bytes taken by the held samples (Len() * channels * 2).
  int64_t Bytes() const { return static_cast<int64_t>(samples_.size() * sizeof(int16_t)); }

  // Room for this many frames in total, to avoid regrowth while decoding.
  void Reserve(int64_t frames);
  // Pulls s until it ends and appends its frames (a mono buffer keeps the mean of left and
  // right). Returns the error s ended with, if any; frames read before it are kept.
  Status Append(Streamer& s);
  // Appends interleaved 16-bit samples in this buffer's channel layout; a trailing partial
  // frame is ignored.
  void AppendPCM(std::span<const int16_t> interleaved);

  // An independent streamer over frames [from, to), clamped to [0, Len()]. Needs the buffer
  // to be shared-owned (made with NewBuffer or std::make_shared).
  StreamSeekerPtr Slice(int64_t from, int64_t to) const;
  // Converts frames [from, from + out.size()) to float stereo; the caller keeps in range.
  void ReadFrames(int64_t from, std::span<Frame> out) const;

 private:
  Format format_;
  int channels_ = 2;
  std::vector<int16_t> samples_;
};

using BufferPtr = std::shared_ptr<Buffer>;

BufferPtr NewBuffer(Format format);

}  // namespace quenlark::audio::stream
