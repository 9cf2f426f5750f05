// The records the service writes on its failure paths (Info and above, as logged by default).
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collection/collection_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quenlark::collection {
namespace {

using config::Collection;
using config::Sound;
using namespace quenlark::test_support;

// True when one line carries the level, the message and every "key=" attribute named.
bool HasRecord(const std::vector<std::string>& lines, const std::string& level, const std::string& msg,
               const std::vector<std::string>& keys) {
  // Each line is judged on its own: a level on one line and a message on another never add up to a
  // record. The search goes on after a line that has the message but lacks a key, since a later
  // line may carry both.
  for (const auto& l : lines) {
    // The closing quote makes the message match to its end, so a search for "Collection not found"
    // does not hit "Collection not found for update".
    if (l.find("level=" + level) == std::string::npos || l.find("msg=\"" + msg + "\"") == std::string::npos) continue;
    bool all = true;
    // Only the presence of a key is tested, not its value. The leading space keeps a short key
    // from matching the tail of a longer one: "ID" is not found in " collectionID=".
    for (const auto& k : keys) all = all && l.find(" " + k + "=") != std::string::npos;
    if (all) return true;
  }
  return false;
}

// One service call, paired with the records it must leave when its load or its save fails. The
// call's result is dropped, so the tests judge it by its log alone.
struct Op {
  const char* name;
  std::function<void(CollectionService&)> run;
  std::string loadRecord;
  // Used for loadRecord and saveRecord alike, so both must carry the same attributes.
  std::vector<std::string> keys;
  std::string saveRecord;  // empty for reading operations
};

// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid. Its IDs fit the configuration in SaveFailureRecords: "a" and "s" exist there, so
// updates and deletions get past the lookup, while "new" does not, so creations get past the
// duplicate check.
const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = {
      {"GetCollections", [](CollectionService& s) { (void)s.GetCollections(); },
       "Failed to load config for getting collections", {"error"}, ""},
      {"CreateCollection",
       [](CollectionService& s) {
         Collection c;
         c.ID = "new";
         (void)s.CreateCollection(c);
       },
       "Failed to load config for creating collection", {"collectionID", "error"},
       "Failed to save config after creating collection"},
      {"UpdateCollection",
       [](CollectionService& s) {
         Collection c;
         c.ID = "a";
         c.Name = "renamed";
         (void)s.UpdateCollection(c);
       },
       "Failed to load config for updating collection", {"collectionID", "error"},
       "Failed to save config after updating collection"},
      {"DeleteCollection", [](CollectionService& s) { (void)s.DeleteCollection("a"); },
       "Failed to load config for deleting collection", {"collectionID", "error"},
       "Failed to save config after deleting collection"},
      {"GetSounds", [](CollectionService& s) { (void)s.GetSounds("a"); }, "Failed to load config for getting sounds",
       {"collectionID", "error"}, ""},
      {"CreateSound",
       [](CollectionService& s) {
         Sound x;
         x.ID = "new";
         (void)s.CreateSound("a", x);
       },
       "Failed to load config for creating sound", {"collectionID", "soundID", "error"},
       "Failed to save config after creating sound"},
      {"UpdateSound",
       [](CollectionService& s) {
         // The ID has to name a sound stored in "a"; with an unknown one the operation would end
         // at the lookup and never reach the save.
         Sound x;
         x.ID = "s";
         x.Label = "changed";
         (void)s.UpdateSound("a", x);
       },
       "Failed to load config for updating sound", {"collectionID", "soundID", "error"},
       "Failed to save config after updating sound"},
      {"DeleteSound", [](CollectionService& s) { (void)s.DeleteSound("a", "s"); },
       "Failed to load config for deleting sound", {"collectionID", "soundID", "error"},
       "Failed to save config after deleting sound"},
  };
  return ops;
}

TEST(CollectionServiceLog, LoadFailureRecords) {
  TempDir dir;
  // Nothing creates this file, so all operations, the reading ones too, stop at their load step.
  auto svc = NewCollectionService(dir / "missing.json");
  for (const Op& op : Ops()) {
    auto lines = CaptureStdoutLines([&] { op.run(*svc); });
    // One failed read is logged at three levels, from the file up to the operation. The first two
    // records are the same for each operation; only the third tells which call was affected.
    EXPECT_TRUE(HasRecord(lines, "ERROR", "Failed to read collection config file", {"configPath", "error"})) << op.name;
    EXPECT_TRUE(HasRecord(lines, "ERROR", "Failed to load collection config", {"configPath", "error"})) << op.name;
    EXPECT_TRUE(HasRecord(lines, "ERROR", op.loadRecord, op.keys)) << op.name;
  }
}

TEST(CollectionServiceLog, SaveFailureRecords) {
  TempDir dir;
  const std::string path = dir / "config.json";
  // Large enough that the write exceeds the file-size limit below, while the captured log stays under it.
  const std::string content = R"({"audio": {"sampleRate": 44100}, "collections": [{"id": "a", "name": "A",
    "sounds": [{"id": "s", "label": "S", "volume": 1}]}, {"id": "big", "name": ")" +
                              std::string(200000, 'n') + R"("}]})";
  // The file is first written inside the loop, after the service exists, so construction must not
  // depend on it.
  auto svc = NewCollectionService(path);
  for (const Op& op : Ops()) {
    if (op.saveRecord.empty()) continue;
    WriteText(path, content);
    // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with EFBIG, which the service can report.
    auto prev = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The copy keeps the hard limit and only the soft one is lowered, so it can be raised again
    // without privileges.
    rlimit small = saved;
    // The name of 200000 letters alone is twice this size, so no saved text that still holds it
    // can fit.
    small.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto lines = CaptureStdoutLines([&] { op.run(*svc); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old signal action returns only after the limit is lifted; in the other order a large
    // write in between could end the process.
    std::signal(SIGXFSZ, prev);
    EXPECT_TRUE(HasRecord(lines, "ERROR", "Failed to write file", {"filePath", "error"})) << op.name;
    EXPECT_TRUE(HasRecord(lines, "ERROR", "Failed to write collection config file", {"configPath", "error"})) << op.name;
    EXPECT_TRUE(HasRecord(lines, "ERROR", "Failed to save collection config", {"configPath", "error"})) << op.name;
    std::vector<std::string> keys = op.keys;
    EXPECT_TRUE(HasRecord(lines, "ERROR", op.saveRecord, keys)) << op.name;
    // Comparing inside EXPECT_TRUE keeps two texts of more than 200000 bytes out of a failure
    // message.
    EXPECT_TRUE(ReadText(path) == content) << op.name;
  }
}

TEST(CollectionServiceLog, SuccessAndLookupRecords) {
  TempDir dir;
  const std::string path = dir / "config.json";
  WriteText(path, R"({"collections": []})");
  auto svc = NewCollectionService(path);
  Collection c;
  c.ID = "a";
  c.Name = "A";
  auto created = CaptureStdoutLines([&] { (void)svc->CreateCollection(c); });
  EXPECT_TRUE(HasRecord(created, "INFO", "Collection created successfully", {"collectionID", "collectionName", "soundsCount"}));
  EXPECT_TRUE(HasRecord(created, "INFO", "Collection config saved successfully", {"configPath", "collectionsCount"}));

  // The same ID a second time: the refusal is a warning, not an error.
  auto dup = CaptureStdoutLines([&] { (void)svc->CreateCollection(c); });
  EXPECT_TRUE(HasRecord(dup, "WARN", "Collection already exists", {"collectionID"}));

  // These calls run in the loop below, when "a" exists and has no sounds. Collection{} and Sound{}
  // have empty IDs, which match nothing stored. GetSounds("x") is listed twice because one call
  // leaves two records, an error and a warning, and an entry checks one of them.
  const std::vector<std::pair<std::function<void()>, std::pair<std::string, std::string>>> lookups = {
      {[&] { (void)svc->UpdateCollection(Collection{}); }, {"WARN", "Collection not found for update"}},
      {[&] { (void)svc->DeleteCollection("x"); }, {"WARN", "Collection not found for deletion"}},
      {[&] { (void)svc->GetSounds("x"); }, {"ERROR", "Failed to find collection for getting sounds"}},
      {[&] { (void)svc->GetSounds("x"); }, {"WARN", "Collection not found"}},
      {[&] { (void)svc->CreateSound("x", Sound{}); }, {"ERROR", "Failed to find collection for creating sound"}},
      {[&] { (void)svc->UpdateSound("x", Sound{}); }, {"WARN", "Collection not found for updating sound"}},
      {[&] { (void)svc->UpdateSound("a", Sound{}); }, {"WARN", "Sound not found in collection for update"}},
      {[&] { (void)svc->DeleteSound("x", "s"); }, {"WARN", "Collection not found for deleting sound"}},
      {[&] { (void)svc->DeleteSound("a", "s"); }, {"WARN", "Sound not found in collection for deletion"}},
  };
  for (const auto& [fn, record] : lookups) {
    auto lines = CaptureStdoutLines(fn);
    EXPECT_TRUE(HasRecord(lines, record.first, record.second, {"collectionID"})) << record.second;
  }
  // From here the order matters: the sound is created, refused as a duplicate, updated and
  // deleted, and then its collection is updated and deleted, each call relying on what the one
  // before it stored.
  Sound s;
  s.ID = "s";
  auto soundCreated = CaptureStdoutLines([&] { (void)svc->CreateSound("a", s); });
  EXPECT_TRUE(HasRecord(soundCreated, "INFO", "Sound created successfully", {"collectionID", "soundID", "soundLabel"}));
  auto soundDup = CaptureStdoutLines([&] { (void)svc->CreateSound("a", s); });
  EXPECT_TRUE(HasRecord(soundDup, "WARN", "Sound already exists in collection", {"collectionID", "soundID"}));
  EXPECT_TRUE(HasRecord(CaptureStdoutLines([&] { (void)svc->UpdateSound("a", s); }), "INFO", "Sound updated successfully",
                        {"collectionID", "soundID", "soundLabel"}));
  EXPECT_TRUE(HasRecord(CaptureStdoutLines([&] { (void)svc->DeleteSound("a", "s"); }), "INFO", "Sound deleted successfully",
                        {"collectionID", "soundID"}));
  EXPECT_TRUE(HasRecord(CaptureStdoutLines([&] { (void)svc->UpdateCollection(c); }), "INFO", "Collection updated successfully",
                        {"collectionID", "collectionName", "soundsCount"}));
  EXPECT_TRUE(HasRecord(CaptureStdoutLines([&] { (void)svc->DeleteCollection("a"); }), "INFO", "Collection deleted successfully",
                        {"collectionID"}));
}

}  // namespace
}  // namespace quenlark::collection
