/*
 * Sizes the text at two characters per byte, then fills it in place through PutHexByte.
 */
#include "core/hex.h"

namespace quenlark {

std::string HexEncode(std::span<const unsigned char> bytes) {
  std::string out;
  out.resize_and_overwrite(bytes.size() * 2, [&](char* p, std::size_t n) {
    for (unsigned char b : bytes) p = PutHexByte(p, b);
    return n;
  });
  return out;
}

}  // namespace quenlark
