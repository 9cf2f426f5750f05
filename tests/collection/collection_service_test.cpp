/*
 * Runs the service against real files and judges it by the exact JSON text left on disk, the
 * records it returns and the wording of its errors. Small builders produce both the input records
 * and the expected text, so a change of layout shows up as a byte difference. The fixture gives
 * each test its own folder and an empty configuration. Tests of refused or failed operations take
 * the file's text beforehand and compare it afterwards; some provoke the failure with a file-size
 * limit or a tiny mounted disk.
 */
#include "collection/collection_service.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <filesystem>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collection/collection_utils.h"
#include "collection/id_generator.h"
#include "config/file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quenlark::collection {
namespace {

using ::testing::HasSubstr;
using config::Collection;
using config::Sound;
using namespace quenlark::test_support;

// Compared byte for byte with saved files, so the two-space indentation and the missing final
// newline are part of the expectation.
constexpr const char* kEmptyConfig = "{\n  \"audio\": {\n    \"sampleRate\": 44100\n  },\n  \"collections\": []\n}";

// The text a collection without sounds is written as, at the indentation of the list.
std::string CollectionText(const std::string& id, const std::string& name, const std::string& sounds) {
  // The arguments go in unescaped: sounds is raw JSON such as null or [], and id and name must not
  // hold characters that JSON or the writer escapes.
  return "    {\n      \"id\": \"" + id + "\",\n      \"name\": \"" + name + "\",\n      \"sounds\": " + sounds +
         ",\n      \"soundwave_color\": \"\",\n      \"progress_bar_color\": \"\",\n      \"text_color\": \"\",\n"
         "      \"background_color\": \"\"\n    }";
}

// Builds the whole file around entries made by CollectionText, in the order given.
std::string ConfigText(const std::vector<std::string>& collections) {
  // An empty list is written as [] on the line of its key, a layout the loop below cannot produce.
  if (collections.empty()) return kEmptyConfig;
  std::string out = "{\n  \"audio\": {\n    \"sampleRate\": 44100\n  },\n  \"collections\": [\n";
  for (std::size_t i = 0; i < collections.size(); ++i) {
    out += collections[i];
    // A comma follows each entry but the last: with two entries, i = 0 adds ",\n" and i = 1 adds
    // "\n".
    out += i + 1 < collections.size() ? ",\n" : "\n";
  }
  return out + "  ]\n}";
}

// Sounds stays unset, which is saved as null and not as [].
Collection MakeCollection(std::string id, std::string name) {
  Collection c;
  c.ID = std::move(id);
  c.Name = std::move(name);
  return c;
}

// Position stays unset, so a saved sound has no "position" member unless the test sets one.
Sound MakeSound(std::string id, std::string label) {
  Sound s;
  s.ID = std::move(id);
  s.Label = std::move(label);
  s.Volume = 1;
  return s;
}

// The service is constructed before SetUp writes the file, so its first read must come with the
// first operation. A test that needs other content overwrites or removes the file at path.
class CollectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteText(path, kEmptyConfig); }
  // Returns the stored IDs in file order. The result is dereferenced unchecked, so call it only
  // while the file can be loaded.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    auto cols = svc->GetCollections();
    for (auto& c : *cols) ids.push_back(c.ID);
    return ids;
  }

  // The order of these three members matters: path is built from dir and svc from path.
  // Destruction runs backwards, so the service is gone before its folder.
  TempDir dir;
  std::string path = dir / "config.json";
  std::unique_ptr<CollectionService> svc = NewCollectionService(path);
};

TEST_F(CollectionServiceTest, NullAndEmptySoundListsAreWrittenApart) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "Never filled")));
  Collection empty = MakeCollection("b", "Empty");
  // Sets the optional to a list with no elements, which is distinct from leaving it unset.
  empty.Sounds.emplace();
  ASSERT_TRUE(svc->CreateCollection(empty));
  EXPECT_EQ(ReadText(path),
            ConfigText({CollectionText("a", "Never filled", "null"), CollectionText("b", "Empty", "[]")}));
  // An unrelated change keeps both forms.
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("c", "Third")));
  // The third creation loaded and rewrote the whole file, so null and [] must each have survived a
  // full round trip.
  EXPECT_THAT(ReadText(path), HasSubstr(CollectionText("a", "Never filled", "null")));
  EXPECT_THAT(ReadText(path), HasSubstr(CollectionText("b", "Empty", "[]")));
  EXPECT_EQ(svc->GetConfigFilePath(), path);
}

TEST_F(CollectionServiceTest, SoundsRoundTripWithTheirNumberForms) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("c", "Fx & more")));
  Sound one = MakeSound("s1", "One");
  Sound quarter = MakeSound("s2", "Quarter");
  quarter.Volume = 0.25;
  quarter.Position = 2;
  quarter.Loop = true;
  quarter.BackgroundColor = "#FF000080";
  ASSERT_TRUE(svc->CreateSound("c", one));
  ASSERT_TRUE(svc->CreateSound("c", quarter));
  const std::string want = R"({
  "audio": {
    "sampleRate": 44100
  },
  "collections": [
    {
      "id": "c",
      "name": "Fx \u0026 more",
      "sounds": [
        {
          "id": "s1",
          "label": "One",
          "file": "",
          "loop": false,
          "multi_shoot": false,
          "volume": 1,
          "background_color": "",
          "text_color": "",
          "progress_bar_color": "",
          "soundwave_color": ""
        },
        {
          "id": "s2",
          "label": "Quarter",
          "file": "",
          "loop": true,
          "multi_shoot": false,
          "volume": 0.25,
          "position": 2,
          "background_color": "#FF000080",
          "text_color": "",
          "progress_bar_color": "",
          "soundwave_color": ""
        }
      ],
      "soundwave_color": "",
      "progress_bar_color": "",
      "text_color": "",
      "background_color": ""
    }
  ]
})";
  EXPECT_EQ(ReadText(path), want);
  auto collections = svc->GetCollections();
  ASSERT_TRUE(collections);
  // The escape exists only in the file; reading turns it back into a plain &.
  EXPECT_EQ((*collections)[0].Name, "Fx & more");
  auto sounds = svc->GetSounds("c");
  ASSERT_TRUE(sounds);
  ASSERT_EQ(sounds->size(), 2u);
  EXPECT_EQ((*sounds)[0], one);
  EXPECT_EQ((*sounds)[1], quarter);
}

TEST_F(CollectionServiceTest, EmptyIDsGetFreshUUIDsAndAreAppended) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("first", "First")));
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("", "Second")));
  auto collections = *svc->GetCollections();
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0].ID, "first");
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // variant bits. regex_match covers the whole string, so extra characters or capital letters
  // fail.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(collections[1].ID, uuid)) << collections[1].ID;

  ASSERT_TRUE(svc->CreateSound("first", MakeSound("", "x")));
  auto sounds = *svc->GetSounds("first");
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_TRUE(std::regex_match(sounds[0].ID, uuid)) << sounds[0].ID;
}

TEST(IdGenerator, VersionFourUUIDs) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string a = GenerateCollectionID(), b = GenerateSoundID();
    ASSERT_TRUE(std::regex_match(a, uuid)) << a;
    ASSERT_TRUE(std::regex_match(b, uuid)) << b;
    seen.insert(a);
    seen.insert(b);
  }
  // Two IDs in each of 200 rounds make 400. Both generators feed one set, so a value shared
  // between them would show as well.
  EXPECT_EQ(seen.size(), 400u);
}

TEST_F(CollectionServiceTest, DuplicatesAreRefusedAndLeaveTheFileAlone) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "A")));
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("b", "B")));
  ASSERT_TRUE(svc->CreateSound("a", MakeSound("s", "in a")));
  // The same sound ID in another collection is fine.
  ASSERT_TRUE(svc->CreateSound("b", MakeSound("s", "in b")));
  // Taken after the last accepted change, so it must still match once both duplicates have been
  // refused.
  const std::string before = ReadText(path);

  auto dupCollection = svc->CreateCollection(MakeCollection("a", "again"));
  ASSERT_FALSE(dupCollection);
  EXPECT_EQ(dupCollection.error().message(), "collection with ID 'a' already exists");
  auto dupSound = svc->CreateSound("a", MakeSound("s", "again"));
  ASSERT_FALSE(dupSound);
  EXPECT_EQ(dupSound.error().message(), "sound with ID 's' already exists in collection 'a'");
  EXPECT_EQ(ReadText(path), before);
}

TEST_F(CollectionServiceTest, LookupFailuresAndTheirTexts) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "A")));
  const std::string before = ReadText(path);
  // Holds a finished result, not a call: the operations run while the array below is being filled,
  // and the loop only reads their outcome.
  struct Case {
    const char* name;
    Status result;
    std::string want;
  };
  // "A" does not find the stored "a", so IDs are compared with regard to case. CreateSound wraps
  // its lookup error in "failed to find collection", as GetSounds does below, while updates and
  // deletions report the missing ID directly.
  const Case cases[] = {
      {"update collection", svc->UpdateCollection(MakeCollection("A", "")), "collection with ID 'A' not found"},
      {"delete collection", svc->DeleteCollection("x"), "collection with ID 'x' not found"},
      {"create sound", svc->CreateSound("x", MakeSound("s", "")),
       "failed to find collection: collection 'x' not found in configuration"},
      {"update sound, no collection", svc->UpdateSound("x", MakeSound("s", "")), "collection with ID 'x' not found"},
      {"update sound, no sound", svc->UpdateSound("a", MakeSound("s", "")),
       "sound with ID 's' not found in collection 'a'"},
      {"delete sound, no collection", svc->DeleteSound("x", "s"), "collection with ID 'x' not found"},
      {"delete sound, no sound", svc->DeleteSound("a", "s"), "sound with ID 's' not found in collection 'a'"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message(), c.want) << c.name;
  }
  auto sounds = svc->GetSounds("x");
  ASSERT_FALSE(sounds);
  EXPECT_EQ(sounds.error().message(), "failed to find collection: collection 'x' not found in configuration");
  EXPECT_EQ(ReadText(path), before);
}

TEST_F(CollectionServiceTest, ChangesKeepTheStoredOrder) {
  for (const char* id : {"one", "two", "three"}) ASSERT_TRUE(svc->CreateCollection(MakeCollection(id, id)));
  ASSERT_TRUE(svc->UpdateCollection(MakeCollection("two", "TWO")));
  // An update replaces the record where it stands: "two" stays second and does not move to the
  // end.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ((*svc->GetCollections())[1].Name, "TWO");
  ASSERT_TRUE(svc->DeleteCollection("two"));
  EXPECT_EQ(ReadText(path), ConfigText({CollectionText("one", "one", "null"), CollectionText("three", "three", "null")}));

  for (const char* id : {"s1", "s2", "s3"}) ASSERT_TRUE(svc->CreateSound("one", MakeSound(id, id)));
  // An update replaces the stored sound as a whole, so the comparison below covers the new label
  // and position together.
  Sound changed = MakeSound("s2", "changed");
  changed.Position = 9;
  ASSERT_TRUE(svc->UpdateSound("one", changed));
  auto sounds = *svc->GetSounds("one");
  ASSERT_EQ(sounds.size(), 3u);
  EXPECT_EQ(sounds[1], changed);
  ASSERT_TRUE(svc->DeleteSound("one", "s2"));
  sounds = *svc->GetSounds("one");
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].ID, "s1");
  EXPECT_EQ(sounds[1].ID, "s3");

  // Deleting the last sound leaves an empty list, not an absent one.
  ASSERT_TRUE(svc->DeleteSound("one", "s1"));
  ASSERT_TRUE(svc->DeleteSound("one", "s3"));
  EXPECT_THAT(ReadText(path), HasSubstr(CollectionText("one", "one", "[]")));

  // An update without sounds empties the collection.
  ASSERT_TRUE(svc->CreateSound("three", MakeSound("x", "x")));
  ASSERT_TRUE(svc->UpdateCollection(MakeCollection("three", "three")));
  // The record passed in had no Sounds at all, and GetSounds still succeeds, with an empty list.
  EXPECT_TRUE(svc->GetSounds("three")->empty());

  // "two" was deleted earlier, so these are the last two collections.
  ASSERT_TRUE(svc->DeleteCollection("one"));
  ASSERT_TRUE(svc->DeleteCollection("three"));
  EXPECT_EQ(ReadText(path), kEmptyConfig);  // "collections": []
}

TEST_F(CollectionServiceTest, FirstOfTwoEqualIDsIsTheOneActedOn) {
  // Written by hand because CreateCollection and CreateSound refuse a repeated ID, while loading
  // accepts it.
  WriteText(path, R"({"collections": [{"id": "d", "name": "first", "sounds": [{"id": "s", "label": "1"}, {"id": "s", "label": "2"}]},
                                      {"id": "d", "name": "second"}]})");
  // Both IDs are ambiguous here. The first "s" of the first "d" goes, which leaves label "2"; the
  // second "d" has no sounds, so the single result also shows that GetSounds picks the first.
  ASSERT_TRUE(svc->DeleteSound("d", "s"));
  auto sounds = *svc->GetSounds("d");
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].Label, "2");
  ASSERT_TRUE(svc->DeleteCollection("d"));
  auto left = *svc->GetCollections();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Name, "second");
}

TEST_F(CollectionServiceTest, UnknownMembersSurviveReadsButNotChanges) {
  const std::string hand = R"({"audio": {"sampleRate": 48000, "bits": 24}, "theme": "dark",
    "collections": [{"id": "a", "name": "A", "note": "by hand", "sounds": [{"id": "s", "volume": 0.5, "extra": 1}]}]})";
  WriteText(path, hand);
  ASSERT_TRUE(svc->GetCollections());
  ASSERT_TRUE(svc->GetSounds("a"));
  // Reading must not write the file back, or the hand-made layout and the unknown members would be
  // lost without any change being asked for.
  EXPECT_EQ(ReadText(path), hand);
  // A change writes the file anew from the loaded records, which have no place for members the
  // service does not know.
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("b", "B")));
  const std::string after = ReadText(path);
  for (const char* gone : {"bits", "theme", "note", "extra"}) EXPECT_THAT(after, ::testing::Not(HasSubstr(gone)));
  // The stored rate is carried over and not reset to the 44100 of an empty configuration.
  EXPECT_THAT(after, HasSubstr("\"sampleRate\": 48000"));
  EXPECT_THAT(after, HasSubstr("\"volume\": 0.5"));
}

// Every operation, for a configuration that cannot be used.
std::vector<std::pair<std::string, std::string>> AllOperations(CollectionService& s) {
  // Pairs each operation's name with its error message; an empty message means success. No call
  // depends on another's outcome. The arguments matter little to the callers, who expect loading
  // to fail before any lookup.
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const char* name, const Status& st) { out.emplace_back(name, st ? "" : st.error().message()); };
  auto cols = s.GetCollections();
  out.emplace_back("GetCollections", cols ? "" : cols.error().message());
  auto sounds = s.GetSounds("a");
  out.emplace_back("GetSounds", sounds ? "" : sounds.error().message());
  add("CreateCollection", s.CreateCollection(MakeCollection("n", "n")));
  add("UpdateCollection", s.UpdateCollection(MakeCollection("a", "n")));
  add("DeleteCollection", s.DeleteCollection("a"));
  add("CreateSound", s.CreateSound("a", MakeSound("s", "s")));
  add("UpdateSound", s.UpdateSound("a", MakeSound("s", "s")));
  add("DeleteSound", s.DeleteSound("a", "s"));
  return out;
}

TEST_F(CollectionServiceTest, AnUnreadableFileFailsEveryOperationAndStaysUntouched) {
  struct Case {
    const char* name;
    // No value means that the file does not exist, while an empty string means a file of zero
    // bytes; the two give different errors.
    std::optional<std::string> content;
    std::string want;
  };
  const Case cases[] = {
      {"missing", std::nullopt,
       "failed to load config: failed to read config file: open " + path + ": No such file or directory"},
      {"empty", "", "failed to load config: failed to parse config JSON: unexpected end of JSON input"},
      {"malformed", R"({"collections": [{"id": "a", "sounds": [{"volume": "loud"}]}]})",
       "failed to load config: failed to parse config JSON: json: cannot unmarshal string into field "
       "collections[0].sounds[0].volume of type float64"},
      {"syntax", R"({"collections": [{"id": "a"},]})", "failed to load config: failed to parse config JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that the "missing" case really has no file. Removing
    // a path that does not exist is not an error.
    std::filesystem::remove(path);
    if (c.content) WriteText(path, *c.content);
    for (const auto& [op, message] : AllOperations(*svc)) {
      // Only the beginning is compared, because the "syntax" case gives just the prefix and leaves
      // the parser's own wording open.
      EXPECT_THAT(message, ::testing::StartsWith(c.want)) << op;
    }
    if (c.content) {
      EXPECT_EQ(ReadText(path), *c.content);
    } else {
      // The creating operations are among those called, and they must not start a new file when
      // the old one is missing.
      EXPECT_FALSE(Exists(path));
    }
  }
}

TEST(CollectionServiceNoPath, EmptyPathFailsEveryOperation) {
  // Declared outside the block so that the service outlives the two environment guards, which
  // matter only for its construction.
  std::unique_ptr<CollectionService> svc;
  {
    // With neither variable set, an empty argument leaves the service without any path, as the
    // empty GetConfigFilePath below confirms.
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    svc = NewCollectionService("");
  }
  EXPECT_EQ(svc->GetConfigFilePath(), "");
  for (const auto& [op, message] : AllOperations(*svc)) {
    // The missing path is reported as such, before any attempt to open a file named "".
    EXPECT_EQ(message, "failed to load config: config path is not set") << op;
  }
}

TEST_F(CollectionServiceTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "A")));
  const std::string before = ReadText(path);
  // Limit the file size below what the next save writes; the write fails part way.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Ten bytes more than the present text is too little: the entry for "b" alone takes more than
  // 150. The write therefore starts and breaks off at the limit.
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto res = svc->CreateCollection(MakeCollection("b", "B"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, prev);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "failed to write config file: write " + path + ": File too large");
  EXPECT_EQ(ReadText(path), before);
  // Counts the folder's entries, the default-constructed iterator being the end. The single one is
  // config.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file left
}

TEST_F(CollectionServiceTest, SavingKeepsPermissionAndNeverCreatesTheFolder) {
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "A")));
  // The save must hand the owner-only mode on to the new content; a file created with default
  // permissions would usually be readable by others.
  EXPECT_EQ(Mode(path), 0600u);

  auto fs = config::NewFileSystem();
  config::Config cfg;
  // Calls the save function directly, because the service would already fail at loading from a
  // folder that does not exist.
  auto noFolder = SaveCollectionConfig(cfg, dir / "sub/config.json", *fs);
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().message(),
            "failed to write config file: open " + (dir / "sub/config.json") + ": No such file or directory");
  EXPECT_FALSE(Exists(dir / "sub"));

  auto noPath = SaveCollectionConfig(cfg, "", *fs);
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().message(), "config path is not set");

  // A volume that is not a number is refused before anything is written.
  Collection c = MakeCollection("x", "x");
  Sound s = MakeSound("s", "s");
  // JSON has no form for NaN, so turning the record into text fails. This has to happen before the
  // file is touched, which the comparison with before checks.
  s.Volume = std::numeric_limits<double>::quiet_NaN();
  c.Sounds = std::vector<Sound>{s};
  cfg.Collections.push_back(c);
  const std::string before = ReadText(path);
  auto nan = SaveCollectionConfig(cfg, path, *fs);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "failed to marshal config: json: unsupported value: NaN");
  EXPECT_EQ(ReadText(path), before);
  // The same sound through the service: "a" exists and has no "s", so neither a lookup nor a
  // duplicate explains the refusal.
  auto viaService = svc->CreateSound("a", s);
  ASSERT_FALSE(viaService);
  EXPECT_EQ(ReadText(path), before);
}

// The file is replaced whole by a rename, so a read that meets a save sees the old or the new text,
// never a part of one.
TEST_F(CollectionServiceTest, ReadsDuringSavesAlwaysSeeAWholeFile) {
  Collection big = MakeCollection("a", std::string(50000, 'x'));
  // The 200 sounds share one ID. CreateCollection takes a list as given, and here the sounds only
  // add bulk.
  big.Sounds = std::vector<Sound>(200, MakeSound("s", "label"));
  ASSERT_TRUE(svc->CreateCollection(big));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Writer and reader each have their own service, so they share nothing but the file, and no
    // lock inside one object could hide a torn read.
    auto own = NewCollectionService(path);
    for (int i = 0; i < 40; ++i) {
      // Length and letter change from round to round, so old and new text differ in size: i = 8
      // gives 51000 times 'i'. The thread uses big by reference, so the test must leave it alone
      // until the join.
      big.Name = std::string(50000 + (i % 7) * 1000, static_cast<char>('a' + i % 26));
      (void)own->UpdateCollection(big);
    }
    done = true;
  });
  auto reader = NewCollectionService(path);
  int reads = 0, failures = 0;
  // The second condition guarantees one read even if the writer finishes before the loop starts.
  while (!done || reads == 0) {
    auto cols = reader->GetCollections();
    ++reads;
    // A partial text would fail to parse. Failures are only counted here, since leaving the test
    // early with the thread still joinable would terminate the process.
    if (!cols || cols->size() != 1) ++failures;
  }
  writer.join();
  EXPECT_EQ(failures, 0) << "of " << reads << " reads";
}

// A file system of 1 MiB mounted over a folder for one test (needs root); unmounted at the end,
// also when the test fails.
class SmallDisk {
 public:
  explicit SmallDisk(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directory(dir_);
    // A failed mount is kept as text and not raised, so that the test can skip with the reason.
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1M") != 0) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // Unmounts only what was mounted. MNT_DETACH takes the folder out of the tree even while a
    // file on it is still open.
    if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& error() const { return error_; }

  // Fills the disk with a file at path, then frees room bytes (whole pages) of it.
  void FillLeaving(const std::string& path, off_t room) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    off_t size = 0;
    // Writes page after page until the disk refuses. Adding w and not 4096 keeps size right after
    // a short write, and the errno check below tells a full disk from any other failure.
    for (ssize_t w; (w = ::write(fd, page.data(), page.size())) > 0;) size += w;
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_GE(size, room);
    // Cutting the tail off the filler gives back exactly room bytes, as long as room is a multiple
    // of the page size.
    ASSERT_EQ(::ftruncate(fd, size - room), 0);
    ::close(fd);
  }

 private:
  std::string dir_;
  std::string error_;
};

// A configuration whose size is a whole number of pages, with a second hard link, is saved in
// place; renaming a collection on a disk without room must not cut the file short.
TEST(CollectionServiceFullDisk, AnInPlaceSaveWithoutRoomKeepsAWholeConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  // Declared after dir, so the disk is unmounted before the folder beneath it is removed.
  SmallDisk disk(dir / "disk");
  if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  const std::string path = dir / "disk/config.json";
  WriteText(path, kEmptyConfig);
  auto svc = NewCollectionService(path);
  Collection c = MakeCollection("a", "A");
  c.Sounds = std::vector<Sound>(3, MakeSound("s", "label"));
  ASSERT_TRUE(svc->CreateCollection(c));
  // Pads the file to a page boundary. The text so far is shorter than a page, so with a size of n
  // this adds 12288 - n letters and the file becomes 12288 bytes, three pages; each 'x' takes one
  // byte in JSON.
  c.Name += std::string(3 * 4096 - ReadText(path).size() % 4096, 'x');
  ASSERT_TRUE(svc->UpdateCollection(c));
  const std::string oldName = c.Name;
  const std::string before = ReadText(path);
  ASSERT_EQ(before.size() % 4096, 0u);
  std::filesystem::create_hard_link(path, dir / "disk/second-link.json");

  // The copy of the old text (with what the new one adds to it, a page here) is made and the
  // room for the new one set aside before anything is overwritten, so a save is refused unless
  // both fit. The error names no copy: none is left.
  const struct {
    const char* name;
    // Free bytes left before the save. With before at 12288 bytes the cases give 0, 16384 and
    // 28672.
    off_t room;
    bool saved;
    std::string error;
  } cases[] = {
      {"disk full", 0, false,
       "failed to write config file: keep a copy of " + path + " in " + dir / "disk" + ": No space left on device"},
      {"room for a copy of the old text only", static_cast<off_t>(before.size()) + 4096, false,
       "failed to write config file: fallocate " + path + ": No space left on device"},
      {"room for the copy and the longer text", static_cast<off_t>(before.size()) * 2 + 4096, true, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    disk.FillLeaving(dir / "disk/filler", k.room);
    // Eight more bytes push the text over the page boundary to 12296, so overwriting in place
    // needs a fourth page. Without the padding the longer name could have fitted into the last
    // page.
    c.Name = oldName + "-renamed";
    auto renamed = svc->UpdateCollection(c);
    // Either way the file parses and holds the old or the new content.
    auto cols = svc->GetCollections();
    ASSERT_TRUE(cols) << cols.error().message();
    ASSERT_EQ(cols->size(), 1u);
    EXPECT_EQ(renamed.has_value(), k.saved) << (renamed ? "" : renamed.error().message());
    if (renamed) {
      EXPECT_EQ((*cols)[0].Name, c.Name);
    } else {
      EXPECT_EQ(renamed.error().message(), k.error);
      // The cause must stay available as a number next to the message, whichever step ran out of
      // room.
      EXPECT_EQ(renamed.error().sys_errno(), ENOSPC);
      EXPECT_EQ(ReadText(path), before);
    }
    // Both names must still show one file. A save by rename would have left the old text under the
    // second link.
    EXPECT_EQ(ReadText(dir / "disk/second-link.json"), ReadText(path));
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir / "disk")) names.insert(e.path().filename());
    // Neither a copy of the old text nor a temporary file may remain, whether the save went
    // through or not.
    EXPECT_EQ(names, (std::set<std::string>{"config.json", "filler", "second-link.json"}));
    ::unlink((dir / "disk/filler").c_str());
    // With the filler removed there is room again, and going back to the old name gives the next
    // case the same starting text.
    c.Name = oldName;
    ASSERT_TRUE(svc->UpdateCollection(c));
  }
}

TEST_F(CollectionServiceTest, ReturnedRecordsAreCopies) {
  ASSERT_TRUE(svc->CreateCollection(MakeCollection("a", "A")));
  auto cols = *svc->GetCollections();
  // Changes only the caller's list; the next call must still return the stored name.
  cols[0].Name = "changed";
  EXPECT_EQ((*svc->GetCollections())[0].Name, "A");
}

}  // namespace
}  // namespace quenlark::collection
