#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "audio/stream/streamer.h"

namespace quenlark::audio {

// Frames handed from one writer thread to one reader thread; neither ever waits or allocates.
// The writer appends only as much as there is room for, the reader takes what is there. The
// counts grow for ever (a size_t of frames outlasts any program), so full and empty differ.
class FrameRing {
 public:
  using Frame = stream::Frame;

  // Sizes the ring and empties it. Neither side may run meanwhile.
  void Reset(std::size_t capacity) {
    frames_.assign(std::max<std::size_t>(capacity, 1), Frame{});
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
  }

  std::size_t Capacity() const { return frames_.size(); }
  // Frames written and not read yet; exact on either side (the writer or the reader).
  std::size_t Queued() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }
  std::size_t Room() const { return Capacity() - Queued(); }

  // Writer: appends the frames that fit; returns how many did.
  std::size_t Write(std::span<const Frame> in) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(in.size(), Capacity() - (head - tail_.load(std::memory_order_acquire)));
    const std::size_t at = head % Capacity();
    const std::size_t first = std::min(n, Capacity() - at);
    std::memcpy(frames_.data() + at, in.data(), first * sizeof(Frame));
    std::memcpy(frames_.data(), in.data() + first, (n - first) * sizeof(Frame));
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Reader: moves up to out.size() frames into out; returns how many.
  std::size_t Read(std::span<Frame> out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(out.size(), head_.load(std::memory_order_acquire) - tail);
    const std::size_t at = tail % Capacity();
    const std::size_t first = std::min(n, Capacity() - at);
    std::memcpy(out.data(), frames_.data() + at, first * sizeof(Frame));
    std::memcpy(out.data() + first, frames_.data(), (n - first) * sizeof(Frame));
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Drops what is queued. Only while no reader runs (the device is closed).
  void Discard() { tail_.store(head_.load(std::memory_order_relaxed), std::memory_order_release); }

 private:
  std::vector<Frame> frames_ = std::vector<Frame>(1);
  std::atomic<std::size_t> head_{0};  // frames written, ever
  std::atomic<std::size_t> tail_{0};  // frames read, ever
};

}  // namespace quenlark::audio
