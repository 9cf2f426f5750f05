#include "audio/stream/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/mutex.h"

namespace quenlark::audio::stream {

namespace {

constexpr float kFromInt16 = 1.0f / 32768.0f;
constexpr int kChunkShift = 16;
constexpr int64_t kChunkFrames = int64_t{1} << kChunkShift;
constexpr int64_t kChunkMask = kChunkFrames - 1;
constexpr int64_t kMaxChunks = 4096;  // 2^28 frames: over 100 minutes at 44.1 kHz
// A slice made to the end of a filling buffer: its end is wherever the fill ends.
constexpr int64_t kFollowEnd = std::numeric_limits<int64_t>::max();

inline int16_t ToInt16(float v) {
  const float s = v * 32768.0f;
  if (!(s > -32768.0f)) return -32768;  // also catches NaN
  if (s >= 32767.0f) return 32767;
  return static_cast<int16_t>(std::lrintf(s));
}

// The conversions work on whole blocks of a fixed size, which the compiler turns into vector
// code at the default optimisation level, and finish the rest one by one.
constexpr std::size_t kBlock = 16;

void StereoToFloat(const int16_t* __restrict src, float* __restrict dst, std::size_t frames) {
  const std::size_t n = frames * 2;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) dst[i + j] = static_cast<float>(src[i + j]) * kFromInt16;
  }
  for (; i < n; ++i) dst[i] = static_cast<float>(src[i]) * kFromInt16;
}

void MonoToFloat(const int16_t* __restrict src, float* __restrict dst, std::size_t frames) {
  std::size_t i = 0;
  for (; i + kBlock <= frames; i += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) {
      const float v = static_cast<float>(src[i + j]) * kFromInt16;
      dst[2 * (i + j)] = v;
      dst[2 * (i + j) + 1] = v;
    }
  }
  for (; i < frames; ++i) {
    const float v = static_cast<float>(src[i]) * kFromInt16;
    dst[2 * i] = v;
    dst[2 * i + 1] = v;
  }
}

// As the conversions above, with the gain and the sum into dst in the same pass; each sample
// goes through the same operations, in the same order, as converting and then adding scaled.
void StereoAdd(const int16_t* __restrict src, float* __restrict dst, std::size_t frames, float gain) {
  const std::size_t n = frames * 2;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) dst[i + j] += (static_cast<float>(src[i + j]) * kFromInt16) * gain;
  }
  for (; i < n; ++i) dst[i] += (static_cast<float>(src[i]) * kFromInt16) * gain;
}

void MonoAdd(const int16_t* __restrict src, float* __restrict dst, std::size_t frames, float gain) {
  std::size_t i = 0;
  for (; i + kBlock <= frames; i += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) {
      const float v = (static_cast<float>(src[i + j]) * kFromInt16) * gain;
      dst[2 * (i + j)] += v;
      dst[2 * (i + j) + 1] += v;
    }
  }
  for (; i < frames; ++i) {
    const float v = (static_cast<float>(src[i]) * kFromInt16) * gain;
    dst[2 * i] += v;
    dst[2 * i + 1] += v;
  }
}

// Hands run(samples, output floats, frames) each stretch of out that lies within one chunk,
// from frame `from` on; the output is written as a plain float array, Frame being two floats.
template <int Channels, typename Run>
void WalkChunks(const int16_t* const* chunks, int64_t from, std::span<Frame> out, Run run) {
  float* dst = reinterpret_cast<float*>(out.data());
  std::size_t left = out.size();
  while (left > 0) {
    const int64_t off = from & kChunkMask;
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(kChunkFrames - off));
    run(chunks[from >> kChunkShift] + off * Channels, dst, n);
    dst += 2 * n;
    from += static_cast<int64_t>(n);
    left -= n;
  }
}

std::size_t ChunkBytes(int channels) { return static_cast<std::size_t>(kChunkFrames * channels) * sizeof(int16_t); }

// Chunks of buffers let go are kept for the next buffers, up to a bound: fresh pages cost a
// fault and zeroing each, which dominates decoding into memory when every buffer takes new
// ones. Beyond the bound chunks go back to the system at once.
class ChunkPool {
 public:
  int16_t* Take(int channels) QUENLARK_EXCLUDES(mu_) {
    {
      core::MutexLock lock(mu_);
      auto& list = free_[channels - 1];
      if (!list.empty()) {
        int16_t* p = list.back();
        list.pop_back();
        kept_ -= ChunkBytes(channels);
        return p;
      }
    }
    return Carve(channels);
  }
  void Give(int16_t* p, int channels) QUENLARK_EXCLUDES(mu_) {
    {
      core::MutexLock lock(mu_);
      if (kept_ + ChunkBytes(channels) <= kKeepBytes) {
        free_[channels - 1].push_back(p);
        kept_ += ChunkBytes(channels);
        return;
      }
    }
    ::munmap(p, ChunkBytes(channels));
  }

 private:
  // New chunks are cut from aligned 2 MiB regions the kernel may back with huge pages: a
  // decoded minute then costs a few page faults instead of thousands, which is most of the
  // cost of decoding into memory. Each chunk of a region is given back on its own as before.
  int16_t* Carve(int channels) QUENLARK_EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    Region& r = regions_[channels - 1];
    if (r.left == 0) {
      void* raw = ::mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) return nullptr;
      auto* base = static_cast<char*>(raw);
      const auto misalign = reinterpret_cast<std::uintptr_t>(base) & (kRegionBytes - 1);
      char* start = misalign ? base + (kRegionBytes - misalign) : base;
      if (start > base) ::munmap(base, static_cast<std::size_t>(start - base));
      char* end = start + kRegionBytes;
      if (end < base + 2 * kRegionBytes) ::munmap(end, static_cast<std::size_t>(base + 2 * kRegionBytes - end));
      (void)::madvise(start, kRegionBytes, MADV_HUGEPAGE);
      r.next = start;
      r.left = kRegionBytes / ChunkBytes(channels);
    }
    auto* p = reinterpret_cast<int16_t*>(r.next);
    r.next += ChunkBytes(channels);
    --r.left;
    return p;
  }

  static constexpr std::size_t kKeepBytes = std::size_t{32} << 20;
  static constexpr std::size_t kRegionBytes = std::size_t{2} << 20;
  struct Region {
    char* next = nullptr;
    std::size_t left = 0;
  };
  core::Mutex mu_;
  std::vector<int16_t*> free_[2] QUENLARK_GUARDED_BY(mu_);
  Region regions_[2] QUENLARK_GUARDED_BY(mu_);
  std::size_t kept_ QUENLARK_GUARDED_BY(mu_) = 0;
};

// Never destroyed: buffers may still be let go while the program exits.
ChunkPool& Chunks() {
  static ChunkPool* pool = new ChunkPool();
  return *pool;
}

class BufferStreamer final : public StreamSeeker {
 public:
  BufferStreamer(std::shared_ptr<const Buffer> buffer, int64_t from, int64_t to)
      : buffer_(std::move(buffer)), from_(from), to_(to) {}

  Pull Stream(std::span<Frame> frames) override {
    return Take(frames.size(), [&](int64_t at, std::size_t n) { buffer_->ReadFrames(at, frames.first(n)); });
  }
  Pull StreamAdd(std::span<Frame> out, float gain, std::span<Frame>) override {
    return Take(out.size(), [&](int64_t at, std::size_t n) { buffer_->AddFrames(at, out.first(n), gain); });
  }

  // A filling buffer yields what is there and never waits for the decoder.
  bool MayBlock() const override { return false; }

  int64_t Len() const override { return std::max<int64_t>(std::min(to_, buffer_->End()) - from_, 0); }
  int64_t Position() const override { return pos_.load(std::memory_order_relaxed); }

  Status Seek(int64_t p) override {
    const int64_t len = Len();
    if (p < 0 || p > len) {
      return Fail("seek position " + std::to_string(p) + " out of range [0, " + std::to_string(len) + "]");
    }
    pos_.store(p, std::memory_order_relaxed);
    return {};
  }

 private:
  // Hands up to room frames from the position on to use(at, n) and moves past them.
  template <typename Use>
  Pull Take(std::size_t room, Use use) {
    // The flag before the length: a fill seen as ended has published all its frames.
    const bool filling = buffer_->Filling();
    const int64_t end = std::min(to_, buffer_->Len());
    const int64_t pos = pos_.load(std::memory_order_relaxed);
    const int64_t left = end - from_ - pos;
    if (left <= 0) return {0, filling && from_ + pos < to_};
    const int n = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(room)));
    use(from_ + pos, static_cast<std::size_t>(n));
    pos_.store(pos + n, std::memory_order_relaxed);
    return {n, true};
  }

  std::shared_ptr<const Buffer> buffer_;
  int64_t from_;
  int64_t to_;
  std::atomic<int64_t> pos_{0};
};

}  // namespace

Buffer::Buffer(Format format) : format_(format), chunks_(std::make_unique<int16_t*[]>(kMaxChunks)) {
  channels_ = format.numChannels == 1 ? 1 : 2;
  format_.numChannels = channels_;
  format_.precision = 2;
}

Buffer::~Buffer() {
  for (int64_t c = 0; c < kMaxChunks && chunks_[c]; ++c) Chunks().Give(chunks_[c], channels_);
}

int64_t Buffer::MaxFrames() { return kChunkFrames * kMaxChunks; }

void Buffer::Reserve(int64_t) {}

void Buffer::BeginFill(int64_t expectedLen) {
  expected_.store(std::max<int64_t>(expectedLen, 0), std::memory_order_relaxed);
  filling_.store(true, std::memory_order_release);
}

void Buffer::EndFill() { filling_.store(false, std::memory_order_release); }

int64_t Buffer::End() const {
  const bool filling = Filling();
  const int64_t len = Len();
  return filling ? std::max(len, expected_.load(std::memory_order_relaxed)) : len;
}

bool Buffer::appendFrames(const int16_t* src, int64_t frames) {
  int64_t len = len_.load(std::memory_order_relaxed);
  while (frames > 0) {
    const int64_t c = len >> kChunkShift;
    if (c >= kMaxChunks) return false;
    if (!chunks_[c]) {
      chunks_[c] = Chunks().Take(channels_);
      if (!chunks_[c]) return false;
    }
    const int64_t off = len & kChunkMask;
    const int64_t n = std::min(frames, kChunkFrames - off);
    std::memcpy(chunks_[c] + off * channels_, src, static_cast<std::size_t>(n * channels_) * sizeof(int16_t));
    src += n * channels_;
    frames -= n;
    len += n;
    // Readers see the frames only once they are in place.
    len_.store(len, std::memory_order_release);
  }
  return true;
}

Status Buffer::Append(Streamer& s) {
  Frame chunk[512];
  int16_t pcm[1024];
  for (;;) {
    const auto [n, ok] = s.Stream(chunk);
    if (channels_ == 2) {
      for (int i = 0; i < n; ++i) {
        pcm[2 * i] = ToInt16(chunk[i].left);
        pcm[2 * i + 1] = ToInt16(chunk[i].right);
      }
    } else {
      for (int i = 0; i < n; ++i) pcm[i] = ToInt16(0.5f * (chunk[i].left + chunk[i].right));
    }
    if (!dropped_ && !appendFrames(pcm, n)) dropped_ = true;
    if (!ok) break;
  }
  if (auto err = s.Err()) return Fail(*err);
  if (dropped_) return Fail("buffer: out of memory for decoded samples");
  return {};
}

void Buffer::AppendPCM(std::span<const int16_t> interleaved) {
  const int64_t frames = static_cast<int64_t>(interleaved.size()) / channels_;
  if (!dropped_ && !appendFrames(interleaved.data(), frames)) dropped_ = true;
}

StreamSeekerPtr Buffer::Slice(int64_t from, int64_t to) const {
  const int64_t end = End();
  from = std::clamp<int64_t>(from, 0, end);
  to = std::clamp<int64_t>(to, from, end);
  if (to == end && Filling()) to = kFollowEnd;
  return std::make_shared<BufferStreamer>(shared_from_this(), from, to);
}

void Buffer::ReadFrames(int64_t from, std::span<Frame> out) const {
  if (channels_ == 2) {
    WalkChunks<2>(chunks_.get(), from, out,
                  [](const int16_t* src, float* dst, std::size_t n) { StereoToFloat(src, dst, n); });
  } else {
    WalkChunks<1>(chunks_.get(), from, out,
                  [](const int16_t* src, float* dst, std::size_t n) { MonoToFloat(src, dst, n); });
  }
}

void Buffer::AddFrames(int64_t from, std::span<Frame> out, float gain) const {
  if (channels_ == 2) {
    WalkChunks<2>(chunks_.get(), from, out,
                  [gain](const int16_t* src, float* dst, std::size_t n) { StereoAdd(src, dst, n, gain); });
  } else {
    WalkChunks<1>(chunks_.get(), from, out,
                  [gain](const int16_t* src, float* dst, std::size_t n) { MonoAdd(src, dst, n, gain); });
  }
}

BufferPtr NewBuffer(Format format) { return std::make_shared<Buffer>(format); }

}  // namespace quenlark::audio::stream
