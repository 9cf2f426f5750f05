#include "audio/stream/buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quenlark::audio::stream {

namespace {

constexpr float kFromInt16 = 1.0f / 32768.0f;

inline int16_t ToInt16(float v) {
  const float s = v * 32768.0f;
  if (!(s > -32768.0f)) return -32768;  // also catches NaN
  if (s >= 32767.0f) return 32767;
  return static_cast<int16_t>(std::lrintf(s));
}

class BufferStreamer final : public StreamSeeker {
 public:
  BufferStreamer(std::shared_ptr<const Buffer> buffer, int64_t from, int64_t to)
      : buffer_(std::move(buffer)), from_(from), len_(to - from) {}

  Pull Stream(std::span<Frame> frames) override {
    const int64_t pos = pos_.load(std::memory_order_relaxed);
    const int64_t left = len_ - pos;
    if (left <= 0) return {0, false};
    const int n = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(frames.size())));
    buffer_->ReadFrames(from_ + pos, frames.first(static_cast<std::size_t>(n)));
    pos_.store(pos + n, std::memory_order_relaxed);
    return {n, true};
  }

  int64_t Len() const override { return len_; }
  int64_t Position() const override { return pos_.load(std::memory_order_relaxed); }

  Status Seek(int64_t p) override {
    if (p < 0 || p > len_) {
      return Fail("seek position " + std::to_string(p) + " out of range [0, " + std::to_string(len_) + "]");
    }
    pos_.store(p, std::memory_order_relaxed);
    return {};
  }

 private:
  std::shared_ptr<const Buffer> buffer_;
  int64_t from_;
  int64_t len_;
  std::atomic<int64_t> pos_{0};
};

}  // namespace

Buffer::Buffer(Format format) : format_(format) {
  channels_ = format.numChannels == 1 ? 1 : 2;
  format_.numChannels = channels_;
  format_.precision = 2;
}

void Buffer::Reserve(int64_t frames) {
  if (frames > 0) samples_.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
}

Status Buffer::Append(Streamer& s) {
  // A source that knows its length is taken in one allocation, so the buffer costs no more
  // than its samples.
  if (auto* seeker = dynamic_cast<StreamSeeker*>(&s)) Reserve(Len() + std::max<int64_t>(seeker->Len() - seeker->Position(), 0));
  Frame chunk[512];
  for (;;) {
    const auto [n, ok] = s.Stream(chunk);
    const std::size_t base = samples_.size();
    samples_.resize(base + static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_));
    int16_t* out = samples_.data() + base;
    if (channels_ == 2) {
      for (int i = 0; i < n; ++i) {
        out[2 * i] = ToInt16(chunk[i].left);
        out[2 * i + 1] = ToInt16(chunk[i].right);
      }
    } else {
      for (int i = 0; i < n; ++i) out[i] = ToInt16(0.5f * (chunk[i].left + chunk[i].right));
    }
    if (!ok) break;
  }
  if (samples_.capacity() > samples_.size() + samples_.size() / 8) samples_.shrink_to_fit();
  if (auto err = s.Err()) return Fail(*err);
  return {};
}

void Buffer::AppendPCM(std::span<const int16_t> interleaved) {
  const std::size_t whole = interleaved.size() - interleaved.size() % static_cast<std::size_t>(channels_);
  samples_.insert(samples_.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(whole));
}

StreamSeekerPtr Buffer::Slice(int64_t from, int64_t to) const {
  const int64_t len = Len();
  from = std::clamp<int64_t>(from, 0, len);
  to = std::clamp<int64_t>(to, from, len);
  return std::make_shared<BufferStreamer>(shared_from_this(), from, to);
}

void Buffer::ReadFrames(int64_t from, std::span<Frame> out) const {
  const std::size_t n = out.size();
  Frame* dst = out.data();
  if (channels_ == 2) {
    const int16_t* src = samples_.data() + static_cast<std::size_t>(from) * 2;
    for (std::size_t i = 0; i < n; ++i) {
      dst[i].left = static_cast<float>(src[2 * i]) * kFromInt16;
      dst[i].right = static_cast<float>(src[2 * i + 1]) * kFromInt16;
    }
  } else {
    const int16_t* src = samples_.data() + static_cast<std::size_t>(from);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(src[i]) * kFromInt16;
      dst[i].left = v;
      dst[i].right = v;
    }
  }
}

BufferPtr NewBuffer(Format format) { return std::make_shared<Buffer>(format); }

}  // namespace quenlark::audio::stream
