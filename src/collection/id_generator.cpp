#include "collection/id_generator.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quenlark::collection {

namespace {

std::string NewUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    char reason[256] = "unknown reason";
    if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
    throw std::runtime_error(std::string("cannot read random bytes for a UUID: ") + reason);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string GenerateCollectionID() { return NewUUID(); }
std::string GenerateSoundID() { return NewUUID(); }

}  // namespace quenlark::collection
