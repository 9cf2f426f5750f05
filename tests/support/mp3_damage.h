#pragma once

// Damaged MP3 files for decoder tests, made from a good file's bytes (see audio_fixtures.h):
//
//   std::string mp3 = ReadFile(SharedMp3(o)).value();
//   ASSERT_TRUE(SetXingFrameCount(mp3, 10'000'000));   // the header now claims 10 M frames
//
// The LAME tag's checksum is recomputed, so the decoder takes the false count at face value.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace quenlark::test_support {

// Frame count of the Xing/Info header in the first MPEG frame of mp3 (after any ID3v2 tag).
Result<uint32_t> XingFrameCount(const std::string& mp3);
// Overwrites that frame count and fixes the LAME tag checksum when there is one.
Status SetXingFrameCount(std::string& mp3, uint32_t frames);

}  // namespace quenlark::test_support
