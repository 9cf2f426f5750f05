// Feeds arbitrary bytes to the MP3 decoder as a file in memory: decoding whole into a buffer,
// then streamed reads and seeks. Any crash, sanitizer report or broken invariant is a finding.
// Nothing here touches the disk, so that the fuzzer runs many inputs a second; the sound
// information of the same bytes (hash, picture) is the sound_info target's.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/stream/buffer.h"
#include "asan_options.h"
#include "mp3_input.h"

namespace {

using namespace quenlark;
using fuzz::Decode;

[[noreturn]] void Broken(const char* what, int64_t a, int64_t b) { fuzz::Broken("mp3_fuzz", what, a, b); }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag quiet;
  // Every input that is not MP3 would log an error record.
  std::call_once(quiet, [] { setenv("LOG_LEVEL", "error", 0); });
  const std::span<const uint8_t> bytes(data, size);
  // Bytes the decoder refused once it refuses again: only those it opened are worth a second
  // stream.
  if (DecodeWhole(bytes)) StreamAndSeek(bytes);
  return 0;
}
