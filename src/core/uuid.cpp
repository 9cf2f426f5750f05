/*
 * Draws 16 bytes from a random source, stamps the version and variant bits over them and formats
 * the result; a failing source ends in an error and no UUID.
 */
#include "core/uuid.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/hex.h"

namespace quenlark {

Status RandomBytes(std::span<unsigned char> out) {
  // getentropy is on both Linux and macOS; it gives at most 256 bytes a call.
  for (std::size_t got = 0; got < out.size();) {
    const std::size_t n = std::min<std::size_t>(256, out.size() - got);
    if (::getentropy(out.data() + got, n) != 0) return Fail("getentropy: " + ErrnoText(errno));
    got += n;
  }
  return {};
}

std::string FormatUUIDv4(std::array<unsigned char, 16> b) {
  // The high four bits are replaced and the low four kept: 0xFF becomes 0x4F.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  std::string out;
  out.resize_and_overwrite(36, [&](char* p, std::size_t n) {
    for (std::size_t i = 0; i < b.size(); ++i) {
      // Dashes before these bytes make groups of 8-4-4-4-12 digits: 32 digits and 4 dashes fill
      // the 36 characters.
      if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
      p = PutHexByte(p, b[i]);
    }
    return n;
  });
  return out;
}

Result<std::string> NewUUIDv4(RandomSource source) {
  std::array<unsigned char, 16> b{};
  if (Status st = source(b); !st) return FailWrap("cannot read random bytes for a UUID", std::move(st.error()));
  return FormatUUIDv4(b);
}

}  // namespace quenlark
