/*
 * Checks how 16 bytes become a version 4 UUID text, that fresh ids have that form and differ, and
 * that a failing random source yields an error instead of an id.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quenlark {
namespace {

TEST(Uuid, VersionAndVariantBitsOverTheBytes) {
  struct Case {
    unsigned char fill;
    const char* text;
  };
  // Only byte 6 and byte 8 change. With 0x5A, byte 6 keeps its low four bits and becomes 4a; byte
  // 8 keeps its low six and becomes 9a.
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5A, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, 16> b;
    b.fill(c.fill);
    EXPECT_EQ(FormatUUIDv4(b), c.text);
  }
  std::array<unsigned char, 16> seq{};
  // Byte i holds 0x11 * i, so a misplaced byte would show. Byte 6 turns from 66 to 46; byte 8,
  // already 88, stays.
  for (std::size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<unsigned char>(0x10 * i + i);
  EXPECT_EQ(FormatUUIDv4(seq), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, FreshIdsFromTheSystemSource) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    auto id = NewUUIDv4();
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(Uuid, AFailingSourceIsAnErrorNotAWeakId) {
  auto id = NewUUIDv4([](std::span<unsigned char> out) -> Status {
    out[0] = 1;  // whatever a failing source left behind must not leak out as an id
    return Fail("getentropy: Function not implemented");
  });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "cannot read random bytes for a UUID: getentropy: Function not implemented");
}

}  // namespace
}  // namespace quenlark
