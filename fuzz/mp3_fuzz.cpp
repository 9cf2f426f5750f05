// Feeds arbitrary bytes to the MP3 decoder as a file: decoding whole into a buffer, streamed
// reads and seeks, then the sound information (length, hash, waveform picture) of the same
// bytes as a file on disk. Any crash, sanitizer report or broken invariant is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/file_system.h"
#include "audio/stream/buffer.h"
#include "collection/sound_info_provider.h"

namespace {

using namespace quenlark;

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

[[noreturn]] void Broken(const char* what, int64_t a, int64_t b) {
  std::fprintf(stderr, "mp3_fuzz: %s (%lld vs %lld)\n", what, static_cast<long long>(a), static_cast<long long>(b));
  std::abort();
}

Result<audio::DecodedSound> Decode(std::span<const uint8_t> data) {
  return audio::DefaultAudioDecoder().DecodeMP3(std::make_shared<MemoryFile>(data));
}

// Decoding whole ends with the length at what it yielded. The length announced at open is
// counted, not decoded, and bounded by the frames the bytes can hold. False when not
// decodable.
bool DecodeWhole(std::span<const uint8_t> data) {
  auto decoded = Decode(data);
  if (!decoded) return false;
  auto& s = *decoded->streamer;
  const int64_t announced = s.Len();
  if (announced <= 0) Broken("decoded stream without frames", announced, 0);
  // The smallest MPEG frames take about 48 bytes per 1152 samples; joined parts at a lower
  // rate come out resampled, up to six times as many.
  const int64_t most = (static_cast<int64_t>(data.size()) / 4 + 1) * 1152;
  if (announced > most) Broken("length beyond what the bytes can hold", announced, most);
  auto buf = audio::stream::NewBuffer(decoded->format);
  const Status st = audio::AppendDecoded(*buf, s);
  if (st && buf->Len() != s.Len()) Broken("buffer length differs from the stream's length", buf->Len(), s.Len());
  if (s.Position() > s.Len()) Broken("position past the length", s.Position(), s.Len());
  (void)s.Close();
  return true;
}

// Pulls in uneven pieces and seeks about; the position stays within the length.
void StreamAndSeek(std::span<const uint8_t> data) {
  auto decoded = Decode(data);
  if (!decoded) return;
  auto& s = *decoded->streamer;
  std::vector<audio::stream::Frame> frames(4099);
  auto pull = [&](std::size_t n, int times) {
    for (int i = 0; i < times; ++i) {
      const auto [got, ok] = s.Stream(std::span(frames.data(), n));
      if (got < 0 || static_cast<std::size_t>(got) > n) Broken("pulled more than asked", got, static_cast<int64_t>(n));
      if (s.Position() > s.Len()) Broken("position past the length", s.Position(), s.Len());
      if (!ok) break;
    }
  };
  pull(1, 3);
  pull(4099, 4);
  const int64_t len = s.Len();
  for (const int64_t at : {len / 2, int64_t{0}, len - 1, len, len / 3 + 7}) {
    if (at < 0) continue;
    if (s.Seek(at)) {
      if (s.Position() != at) Broken("seek landed elsewhere", s.Position(), at);
      pull(577, 2);
    }
  }
  (void)s.Seek(len + 1);
  (void)s.Seek(-1);
  (void)s.Close();
  pull(10, 1);
}

// A scratch configuration folder with one collection of one sound, sound.mp3; removed at
// exit.
struct Scratch {
  std::filesystem::path dir;
  std::shared_ptr<collection::SoundInfoProvider> provider;

  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mp3-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::ofstream(dir / "config.json")
        << R"({"audio":{"sampleRate":44100},"collections":[{"id":"fuzz","name":"Fuzz","sounds":[)"
           R"({"id":"s","label":"S","file":"sound.mp3","loop":false,"multi_shoot":false,"volume":1,)"
           R"("position":0,"background_color":"","text_color":"","progress_bar_color":"",)"
           R"("soundwave_color":"#1E88E5FF"}],"soundwave_color":""}]})";
    provider = collection::NewSoundInfoProvider((dir / "config.json").string());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& ScratchFolder() {
  static Scratch scratch;
  return scratch;
}

void SoundInformation(std::span<const uint8_t> data) {
  Scratch& s = ScratchFolder();
  {
    std::ofstream out(s.dir / "sound.mp3", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::error_code ec;
  std::filesystem::remove_all(s.dir / "soundwave", ec);
  auto infos = s.provider->GetSoundInfos("fuzz");
  if (!infos) Broken("the collection itself failed", 0, 0);
  for (const auto& info : *infos) {
    if (info.Duration < 1) Broken("kept a sound without frames", static_cast<int64_t>(info.Duration), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag quiet;
  // Every input that is not MP3 would log an error record.
  std::call_once(quiet, [] { setenv("LOG_LEVEL", "error", 0); });
  const std::span<const uint8_t> bytes(data, size);
  const bool decodable = DecodeWhole(bytes);
  StreamAndSeek(bytes);
  // The picture and the hash are slow next to decoding; inputs that are not MP3 only reach
  // the decoder's refusal there, which the calls above cover.
  if (decodable) SoundInformation(bytes);
  return 0;
}
