#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/stream/streamer.h"

namespace quenlark::audio::stream {

// Decoded samples held in memory as 16-bit PCM in the source's channel layout (mono stays
// mono), so a stereo frame costs 4 bytes and a mono frame 2; frames are converted to float
// stereo only when read. Share it (std::shared_ptr) and hand out streamers with Slice: each
// streamer holds the buffer, so it keeps playing after the last other owner (the cache, for
// instance) has let go.
//
// Frames live in fixed-size chunks taken from memory mappings of their own, so frames once
// appended never move. A buffer let go hands its chunks to a small pool shared by all buffers
// (a few dozen MiB, reused by the next decode) and returns the rest to the system at once. One writer may append
// while any number of streamers read: appended frames are published by one atomic length.
// Between BeginFill and EndFill the buffer is "filling": a streamer that reaches the frames
// published so far yields what there is and reports that it goes on (it never waits, since it
// runs on the device's thread), and plays on when more frames arrive.
class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  // numChannels is clamped to 1 or 2; precision is always 2 (16-bit) in the stored format.
  explicit Buffer(Format format);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const Format& format() const { return format_; }
  // Number of frames published.
  int64_t Len() const { return len_.load(std::memory_order_acquire); }
  // Bytes taken by the published samples (Len() * channels * 2).
  int64_t Bytes() const { return Len() * channels_ * static_cast<int64_t>(sizeof(int16_t)); }

  // A hint from callers that know a length ahead. Storage grows a chunk at a time as frames
  // really arrive, so a length claimed by a damaged header costs nothing: nothing is reserved.
  void Reserve(int64_t frames);
  // Pulls s until it ends and appends its frames (a mono buffer keeps the mean of left and
  // right). Returns the error s ended with, if any; frames read before it are kept.
  Status Append(Streamer& s);
  // Appends interleaved 16-bit samples in this buffer's channel layout; a trailing partial
  // frame is ignored. Frames beyond MaxFrames() are dropped (Append reports it).
  void AppendPCM(std::span<const int16_t> interleaved);

  // Marks the buffer as filling; expectedLen (when above 0) is the length streamers report
  // until EndFill, so a sound shows its final length while it is still being decoded.
  void BeginFill(int64_t expectedLen);
  void EndFill();
  bool Filling() const { return filling_.load(std::memory_order_acquire); }
  // The end streamers see: while filling the larger of the expected and the published
  // length, after it the published length.
  int64_t End() const;

  // An independent streamer over frames [from, to), clamped to [0, End()]. A slice that
  // reaches End() of a filling buffer follows the fill to wherever it really ends. Needs the
  // buffer to be shared-owned (made with NewBuffer or std::make_shared).
  StreamSeekerPtr Slice(int64_t from, int64_t to) const;
  // Converts frames [from, from + out.size()) to float stereo; the caller keeps inside Len().
  void ReadFrames(int64_t from, std::span<Frame> out) const;
  // Adds gain times frames [from, from + out.size()) into out, in one pass over the samples;
  // the sums are the same, bit for bit, as ReadFrames followed by AddScaled.
  void AddFrames(int64_t from, std::span<Frame> out, float gain) const;

  // Most frames one buffer holds.
  static int64_t MaxFrames();

 private:
  bool appendFrames(const int16_t* src, int64_t frames);

  Format format_;
  int channels_ = 2;
  std::unique_ptr<int16_t*[]> chunks_;
  std::atomic<int64_t> len_{0};
  std::atomic<int64_t> expected_{0};
  std::atomic<bool> filling_{false};
  bool dropped_ = false;  // writer only
};

using BufferPtr = std::shared_ptr<Buffer>;

BufferPtr NewBuffer(Format format);

}  // namespace quenlark::audio::stream
