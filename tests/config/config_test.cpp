/*
 * Checks lookup by id, the sound statistics and the list accessors on configurations built from
 * JSON text, including repeated ids, missing ids and a collection whose sounds were never set.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace quenlark::config {
namespace {

Config MustDecode(std::string_view text) {
  auto cfg = DecodeConfigJSON(text);
  EXPECT_TRUE(cfg) << text << "\n-> " << cfg.error().message();
  return cfg ? *cfg : Config{};
}

TEST(ConfigModel, FindCollectionAndGetSoundByID) {
  // Both ids are repeated on purpose: the lookups must return the first match in list order.
  Config cfg = MustDecode(R"({"collections": [{"id": "a", "name": "first", "sounds": [{"id": "s", "label": "one"},
     {"id": "s", "label": "two"}]}, {"id": "a", "name": "second"}]})");
  auto found = cfg.FindCollection("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "first");
  found->Name = "changed";
  EXPECT_EQ(cfg.Collections[0].Name, "first");  // a copy

  // Ids are matched by exact case, unlike the member names in the JSON.
  auto missing = cfg.FindCollection("A");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "collection 'A' not found in configuration");

  auto sound = cfg.Collections[0].GetSoundByID("s");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->Label, "one");
  auto noSound = cfg.Collections[0].GetSoundByID("x");
  ASSERT_FALSE(noSound);
  EXPECT_EQ(noSound.error().message(), "sound 'x' not found in collection");
  EXPECT_EQ(cfg.Collections[0].GetStats().at("total_sounds"), 2);
  // A list that was never set counts as zero sounds and is returned as an empty one.
  EXPECT_EQ(cfg.Collections[1].GetStats().at("total_sounds"), 0);
  EXPECT_TRUE(cfg.Collections[1].GetSounds().empty());
  EXPECT_EQ(cfg.GetCollections().size(), 2u);
}

}  // namespace
}  // namespace quenlark::config
