// What the MP3 fuzz targets share: the input as a file in memory, and its decoding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"

namespace quenlark::fuzz {

// The input as an audio::FileInterface, without touching the disk.
class MemoryFile final : public audio::FileInterface {
 public:
  explicit MemoryFile(std::span<const uint8_t> data) : data_(data) {}
  Status Close() override {
    if (closed_) return Fail("close memory: file already closed");
    closed_ = true;
    return {};
  }
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    if (closed_) return Fail("read memory: file already closed");
    const std::size_t n = std::min(buf.size(), data_.size() - std::min(data_.size(), pos_));
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<int64_t> Seek(int64_t offset, audio::Whence whence) override {
    if (closed_) return Fail("seek memory: file already closed");
    const int64_t base = whence == audio::Whence::Start     ? 0
                         : whence == audio::Whence::Current ? static_cast<int64_t>(pos_)
                                                            : static_cast<int64_t>(data_.size());
    if (offset < -base) return Fail("seek memory: negative offset");
    pos_ = static_cast<std::size_t>(base + offset);
    return static_cast<int64_t>(pos_);
  }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] inline void Broken(const char* target, const char* what, int64_t a, int64_t b) {
  std::fprintf(stderr, "%s: %s (%lld vs %lld)\n", target, what, static_cast<long long>(a),
               static_cast<long long>(b));
  std::abort();
}

inline Result<audio::DecodedSound> Decode(std::span<const uint8_t> data) {
  return audio::DefaultAudioDecoder().DecodeMP3(std::make_shared<MemoryFile>(data));
}

}  // namespace quenlark::fuzz
