// Decodes arbitrary bytes as an MP3 file to the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"

namespace {

class MemoryFile final : public quenlark::audio::FileInterface {
 public:
  MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  quenlark::Status Close() override { return {}; }
  quenlark::Result<std::size_t> Read(std::span<std::byte> buf) override {
    size_t n = std::min(buf.size(), size_ - pos_);
    if (n > 0) std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  quenlark::Result<int64_t> Seek(int64_t offset, quenlark::audio::Whence whence) override {
    int64_t base = whence == quenlark::audio::Whence::Start     ? 0
                   : whence == quenlark::audio::Whence::Current ? static_cast<int64_t>(pos_)
                                                                : static_cast<int64_t>(size_);
    int64_t to = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(size_));
    pos_ = static_cast<size_t>(to);
    return to;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quenlark::audio::DefaultAudioDecoder decoder;
  auto decoded = decoder.DecodeMP3(std::make_shared<MemoryFile>(data, size));
  if (!decoded) return 0;
  if (auto* mp3 = dynamic_cast<quenlark::audio::MP3Stream*>(decoded->streamer.get())) {
    std::vector<int16_t> pcm(4096);
    while (mp3->ReadPCM(pcm) > 0) {
    }
  }
  (void)decoded->streamer->Close();
  return 0;
}
