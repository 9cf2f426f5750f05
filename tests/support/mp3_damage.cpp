#include "support/mp3_damage.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace quenlark::test_support {
namespace {

struct XingAt {
  std::size_t frame;   // first byte of the MPEG frame holding the header
  std::size_t count;   // first byte of the big-endian frame count
};

uint32_t BigEndian32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::size_t Id3v2Size(const std::string& mp3) {
  if (mp3.size() < 10 || mp3.compare(0, 3, "ID3") != 0) return 0;
  std::size_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(mp3[i]) & 0x7f);
  const bool footer = (static_cast<unsigned char>(mp3[5]) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

Result<XingAt> FindXing(const std::string& mp3) {
  const std::size_t frame = Id3v2Size(mp3);
  if (frame + 4 > mp3.size() || static_cast<unsigned char>(mp3[frame]) != 0xff ||
      (static_cast<unsigned char>(mp3[frame + 1]) & 0xe0) != 0xe0) {
    return Fail("fixture: no MPEG frame after the ID3v2 tag");
  }
  // The tag follows the side information, whose size depends on the MPEG version and mode;
  // look for it within the first frame's first bytes instead of computing it.
  const std::size_t end = std::min(mp3.size(), frame + 64);
  for (std::size_t at = frame + 4; at + 12 <= end; ++at) {
    const std::string_view tag(mp3.data() + at, 4);
    if (tag != "Xing" && tag != "Info") continue;
    if ((BigEndian32(mp3, at + 4) & 1) == 0) return Fail("fixture: Xing header without a frame count");
    return XingAt{frame, at + 8};
  }
  return Fail("fixture: no Xing/Info header in the first frame");
}

// CRC-16 as the LAME tag uses it (polynomial 0x8005, reflected, initial 0).
uint16_t Crc16(const std::string& s, std::size_t from, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    crc ^= static_cast<unsigned char>(s[i]);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

}  // namespace

Result<uint32_t> XingFrameCount(const std::string& mp3) {
  auto at = FindXing(mp3);
  if (!at) return Fail(at.error());
  return BigEndian32(mp3, at->count);
}

Status SetXingFrameCount(std::string& mp3, uint32_t frames) {
  auto at = FindXing(mp3);
  if (!at) return Fail(at.error());
  for (std::size_t i = 0; i < 4; ++i) mp3[at->count + i] = static_cast<char>(frames >> (24 - 8 * i));
  // The LAME tag ends 192 bytes into the frame with a checksum of the 190 bytes before it.
  constexpr std::size_t kCovered = 190;
  if (mp3.find("LAME", at->frame) < at->frame + kCovered && at->frame + kCovered + 2 <= mp3.size()) {
    const uint16_t crc = Crc16(mp3, at->frame, kCovered);
    mp3[at->frame + kCovered] = static_cast<char>(crc >> 8);
    mp3[at->frame + kCovered + 1] = static_cast<char>(crc & 0xff);
  }
  return {};
}

}  // namespace quenlark::test_support
