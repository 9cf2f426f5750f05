#pragma once

#include <array>
#include <span>
#include <string>

#include "core/error.h"

namespace quenlark {

// Fills out from the system's cryptographic random source (getentropy). It blocks only until
// the pool is first seeded at boot; a source that fails is an error, never a weaker substitute.
Status RandomBytes(std::span<unsigned char> out);

using RandomSource = Status (*)(std::span<unsigned char>);

// The 36-character lower-case text of a version-4 UUID made from these bytes: the version and
// variant bits are set, the other 122 bits are the bytes' own.
std::string FormatUUIDv4(std::array<unsigned char, 16> bytes);

// A new random version-4 UUID. On failure: "cannot read random bytes for a UUID: <reason>".
Result<std::string> NewUUIDv4(RandomSource source = RandomBytes);

}  // namespace quenlark
