// Programs that change one configuration at once, and saves killed part way: every change is
// kept, and no load ever sees a torn file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collection/collection_service.h"
#include "config/app_config_service.h"
#include "config/config_lock.h"
#include "config/file_system.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/torn_write.h"

namespace quenlark::collection {
namespace {

using ::testing::ElementsAre;
using config::Collection;
using config::Sound;
using namespace quenlark::test_support;

constexpr const char* kEmptyConfig = "{\n  \"audio\": {\n    \"sampleRate\": 44100\n  },\n  \"collections\": []\n}";

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

nlink_t Links(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_nlink;
}

bool Logged(const std::vector<std::string>& lines, const std::string& msg, const std::string& also) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(msg) != std::string::npos && l.find(also) != std::string::npos;
  });
}

// A child process, its log sent to /dev/null, that runs fn once the parent says go; fn's result
// is its exit code.
class Child {
 public:
  explicit Child(const std::function<int()>& fn) {
    int go[2], ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(fn());
    }
    ::close(go[0]);
    ::close(ready[1]);
    go_ = go[1];
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Go() {
    (void)!::write(go_, "g", 1);
    ::close(go_);
    go_ = -1;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

class CollectionLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "config.json";
};

// In memory where there is a tmpfs for it, so that rounds are quick.
class CollectionLockInMemoryTest : public ::testing::Test {
 protected:
  ScopedEnv tmp{"TMPDIR", ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR")};
  TempDir dir;
  std::string path = dir / "config.json";
};

// Two programs each add ten sounds to one collection at the same moment; a second link makes
// every save an in-place one. Without a lock each one's load-change-save replaces the other's.
TEST_F(CollectionLockInMemoryTest, TwoProgramsChangingAtOnceKeepEveryChange) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced by a rename");
    for (int round = 0; round < 20; ++round) {
      WriteText(path, kEmptyConfig);
      const std::string link = dir / "second-link.json";
      ::unlink(link.c_str());
      if (inPlace) std::filesystem::create_hard_link(path, link);
      Collection c;
      c.ID = "a";
      c.Name = "A";
      ASSERT_TRUE(NewCollectionService(path)->CreateCollection(c));
      auto adder = [&](int who) {
        return [&, who] {
          auto svc = NewCollectionService(path);
          for (int k = 0; k < 10; ++k) {
            Sound s;
            s.ID = fmt::format("{}-{}", who, k);
            // Different lengths, so that two writes over each other show.
            s.Label = std::string(static_cast<std::size_t>(who * 300 + k), 'l');
            if (!svc->CreateSound("a", s)) return 1 + k;
          }
          return 0;
        };
      };
      Child first(adder(1)), second(adder(2));
      first.Go();
      second.Go();
      ASSERT_EQ(first.Wait(), 0) << "round " << round;
      ASSERT_EQ(second.Wait(), 0) << "round " << round;

      auto sounds = NewCollectionService(path)->GetSounds("a");
      ASSERT_TRUE(sounds) << "round " << round << ": " << sounds.error().message();
      std::set<std::string> ids;
      for (const Sound& s : *sounds) ids.insert(s.ID);
      ASSERT_EQ(ids.size(), 20u) << "round " << round << ": changes were lost";
      ASSERT_EQ(ReadText(path).find('\0'), std::string::npos) << "round " << round;
      if (inPlace) {
        ASSERT_EQ(ReadText(link), ReadText(path));
        ASSERT_THAT(Names(dir.path()), ElementsAre("config.json", "second-link.json")) << "round " << round;
      } else {
        ASSERT_THAT(Names(dir.path()), ElementsAre("config.json")) << "round " << round;
      }
    }
  }
}

// A save killed while it overwrote the file, here at a fixed byte, leaves it torn. The next load
// puts the old text back from the copy the save kept, in place, and removes the copy: the
// collections read are the old ones. That holds whatever process has the number in the copy's
// name now; but a file changed since is kept as it is, with the copy, and so is a file whose
// copy has lost the new text beside it: a load that then fails names the copy.
TEST_F(CollectionLockTest, ATornInPlaceSaveIsRestoredAtTheNextLoadUnlessChangedSince) {
  const std::string other = dir / "other-link.json";
  const std::string fixedByHand =
      R"({"audio":{"sampleRate":44100},"collections":[{"id":"a","name":"put right by hand"}]})";
  enum Outcome { Restored, Kept, KeptAndNamedInTheError };
  const struct {
    const char* name;
    std::function<void(const std::string& copy)> after;  // what happens between the kill and the load
    Outcome outcome;
    const char* record;  // of a copy that is kept
  } cases[] = {
      {"as the save left it", [](const std::string&) {}, Restored, ""},
      {"its copy named with the number of a live process",
       [](const std::string& copy) {
         // The pid in ".config.json.prev-<pid>-..." becomes our parent's, which is running.
         const std::size_t at = copy.find(".prev-") + 6;
         const std::string renamed =
             copy.substr(0, at) + std::to_string(::getppid()) + copy.substr(copy.find('-', at));
         ASSERT_EQ(::rename(copy.c_str(), renamed.c_str()), 0);
         (void)::rename((copy + ".next").c_str(), (renamed + ".next").c_str());
       },
       Restored, ""},
      {"put right by hand", [&](const std::string&) { WriteText(path, fixedByHand); }, Kept,
       "Kept the file, which changed after an interrupted save, and the copy"},
      {"edited by hand, its length kept",
       [&](const std::string&) {
         std::string text = ReadText(path);
         text.replace(text.find("aaaa"), 4, "EDIT");  // in neither text
         WriteText(path, text);
       },
       KeptAndNamedInTheError, "Kept the file, which changed after an interrupted save, and the copy"},
      {"the new text beside the copy lost (a copy of an earlier version, or a power cut)",
       [](const std::string& copy) { ASSERT_EQ(::unlink((copy + ".next").c_str()), 0); }, KeptAndNamedInTheError,
       "Kept the previous text of an unfinished save"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& n : Names(dir.path())) ::unlink((dir / n).c_str());
    WriteText(path, kEmptyConfig);
    auto svc = NewCollectionService(path);
    Collection c;
    c.ID = "a";
    // The two names share their beginning, so that the copy of the old text and what the new
    // one adds to it fit under the limit; the new text is cut off at 2000 bytes.
    c.Name = std::string(1500, 'a') + std::string(100, 'o');
    ASSERT_TRUE(svc->CreateCollection(c));
    const std::string old = ReadText(path);
    std::filesystem::create_hard_link(path, other);
    c.Name = std::string(1500, 'a') + std::string(1500, 'n');
    const int sig = RunKilledPastFileSize(2000, [&] { (void)NewCollectionService(path)->UpdateCollection(c); });
    ASSERT_EQ(sig, SIGXFSZ);
    if (ReadText(path) == old) GTEST_SKIP() << "this file system refuses to reserve room past the limit, so nothing tears";
    ASSERT_EQ(ReadText(path).size(), 2000u);
    // The copy of the old text, and beside it what the new one adds.
    ASSERT_TRUE(Names(dir.path())[0].starts_with(".config.json.prev-")) << ::testing::PrintToString(Names(dir.path()));
    const std::string copy = dir / Names(dir.path())[0];
    k.after(copy);
    const std::string left = ReadText(path);
    const std::vector<std::string> names = Names(dir.path());

    std::vector<std::string> lines;
    Result<std::vector<Collection>> cols;
    lines = CaptureStdoutLines([&] { cols = svc->GetCollections(); });
    EXPECT_EQ(Links(path), 2u);
    if (k.outcome == Restored) {
      ASSERT_TRUE(cols) << cols.error().message();
      ASSERT_EQ(cols->size(), 1u);
      EXPECT_EQ((*cols)[0].Name, std::string(1500, 'a') + std::string(100, 'o'));
      EXPECT_EQ(ReadText(path), old);
      EXPECT_THAT(Names(dir.path()), ElementsAre("config.json", "other-link.json"));
      EXPECT_TRUE(Logged(lines, "Restored the file from the copy of an interrupted save", path))
          << ::testing::PrintToString(lines);
      continue;
    }
    if (k.outcome == Kept) {
      ASSERT_TRUE(cols) << cols.error().message();
      ASSERT_EQ(cols->size(), 1u);
      EXPECT_EQ((*cols)[0].Name, "put right by hand");
    } else {
      ASSERT_FALSE(cols);
      EXPECT_THAT(cols.error().message(),
                  ::testing::StartsWith("failed to load config: failed to parse config JSON: "));
      EXPECT_THAT(cols.error().message(), ::testing::EndsWith(" (a copy of the previous text is kept in " + copy + ")"));
    }
    EXPECT_EQ(ReadText(path), left);
    EXPECT_EQ(Names(dir.path()), names);
    EXPECT_EQ(ReadText(copy), old);
    EXPECT_TRUE(Logged(lines, k.record, copy)) << ::testing::PrintToString(lines);
  }
}

// A service that writes nothing (that of `list`) holds the lock shared inside WithLock too: a
// torn file is only reported, and a change is refused rather than saved under a lock that
// another reader may hold as well.
TEST_F(CollectionLockTest, AReadOnlyServiceWritesNothingInsideWithLock) {
  WriteText(path, kEmptyConfig);
  Collection c;
  c.ID = "a";
  c.Name = std::string(1500, 'a');
  ASSERT_TRUE(NewCollectionService(path)->CreateCollection(c));
  std::filesystem::create_hard_link(path, dir / "other-link.json");
  c.Name += std::string(1500, 'n');
  ASSERT_EQ(RunKilledPastFileSize(2000, [&] { (void)NewCollectionService(path)->UpdateCollection(c); }), SIGXFSZ);
  const std::string torn = ReadText(path);
  const std::vector<std::string> names = Names(dir.path());
  if (torn.size() != 2000u) GTEST_SKIP() << "this file system refuses to reserve room past the limit, so nothing tears";

  auto reader = NewCollectionService(path, Reads::WriteNothing);
  Status change;
  bool sharedMeanwhile = false;
  const auto lines = CaptureStdoutLines([&] {
    (void)reader->WithLock([&](CollectionService& held) -> Status {
      EXPECT_FALSE(held.GetCollections());
      sharedMeanwhile = static_cast<bool>(
          config::ConfigLock::Take(path, config::ConfigLock::Mode::Shared, std::chrono::milliseconds(0)));
      Collection mine;
      mine.ID = "mine";
      change = held.CreateCollection(mine);
      return change;
    });
  });
  EXPECT_TRUE(sharedMeanwhile);
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().message(), "no change can be saved while the configuration is held for reading only");
  EXPECT_EQ(ReadText(path), torn);
  EXPECT_EQ(Names(dir.path()), names);
  EXPECT_TRUE(Logged(lines, "An interrupted save left the file damaged", path)) << ::testing::PrintToString(lines);
}

// In-place saves through the service, killed hundreds of times: at a random byte of any write
// (the copy of the old text, or the overwrite itself), and at a random moment. The next load
// always finds the old or the new text whole, restoring it where the kill tore it, and leaves
// no copy behind; the lock that died with its holder never blocks it.
TEST_F(CollectionLockTest, KilledInPlaceSavesNeverLeaveATornFileToLoad) {
  const std::string other = dir / "other-link.json";
  WriteText(path, kEmptyConfig);
  auto svc = NewCollectionService(path);
  // Different lengths and different at every byte of the name, so any mixture shows.
  Collection versions[2];
  versions[0].ID = versions[1].ID = "a";
  versions[0].Name = std::string(64 * 1024, 'a');
  versions[1].Name = std::string(48 * 1024 + 123, 'b');
  ASSERT_TRUE(svc->CreateCollection(versions[1]));
  std::filesystem::create_hard_link(path, other);
  std::string texts[2];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(svc->UpdateCollection(versions[i % 2]));
    texts[i % 2] = ReadText(path);
  }
  const auto saveTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 4;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}, one save {} us", seed, saveTime.count()));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, saveTime.count() * 2);
  // Past the longer text, no write ends the saver: only the kill does.
  std::uniform_int_distribution<rlim_t> limit(1, texts[0].size() + texts[0].size() / 4);

  int restored = 0;
  for (int round = 0; round < 200; ++round) {
    const int first = ReadText(path) == texts[0] ? 1 : 0;  // each save changes the file
    const rlim_t at = limit(rng);
    Child saver([&] {
      EndPastFileSize(at);
      auto own = NewCollectionService(path);
      for (int i = first;; ++i) (void)own->UpdateCollection(versions[i % 2]);
      return 0;
    });
    saver.Go();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    saver.Kill();
    const int ended = saver.Wait();
    ASSERT_TRUE(ended == 128 + SIGKILL || ended == 128 + SIGXFSZ) << ended;

    Result<std::vector<Collection>> cols;
    const auto lines = CaptureStdoutLines([&] { cols = svc->GetCollections(); });
    ASSERT_TRUE(cols) << "kill " << round << ": " << cols.error().message();
    const std::string now = ReadText(path);
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "kill " << round << ": a torn file was loaded";
    ASSERT_EQ(cols->size(), 1u);
    ASSERT_TRUE((*cols)[0].Name == versions[0].Name || (*cols)[0].Name == versions[1].Name);
    if (Logged(lines, "Restored the file from the copy of an interrupted save", path)) ++restored;
    ASSERT_EQ(Links(path), 2u);
    ASSERT_THAT(Names(dir.path()), ElementsAre("config.json", "other-link.json")) << "kill " << round;
  }
  std::printf("%d of 200 kills tore the file, and the next load restored it (one save: %ld us)\n", restored,
              static_cast<long>(saveTime.count()));
}

// A program that changes the file again and again takes the lock back at once after each
// change. A change or a read of another program behind it still gets its turn after the change
// under way, or the one after: the writer's changes are counted from the moment the other asks
// until the lock is its own (the writer then stands still), not timed. The file is large
// enough (about 700 KB) that a change takes longer than a loaded machine makes a process wait
// for a processor, so that such waits do not count as the writer's turns.
TEST_F(CollectionLockInMemoryTest, AWaiterGetsItsTurnBehindAWriterThatNeverStops) {
  const struct {
    const char* name;
    bool inPlace;
    bool read;  // a read of `list`, which writes nothing, rather than a change
  } cases[] = {{"a change behind in-place saves", true, false},
               {"a change behind saves by a rename", false, false},
               {"a read behind in-place saves", true, true}};
  auto* changes = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(changes, MAP_FAILED);
  Collection padding;
  padding.ID = "padding";
  padding.Sounds.emplace();
  for (int i = 0; i < 1000; ++i) {
    Sound s;
    s.ID = fmt::format("p-{}", i);
    s.Label = std::string(400, 'p');
    padding.Sounds->push_back(s);
  }
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteText(path, kEmptyConfig);
    const std::string link = dir / "second-link.json";
    ::unlink(link.c_str());
    if (k.inPlace) std::filesystem::create_hard_link(path, link);
    Collection c;
    c.ID = "w";
    ASSERT_TRUE(NewCollectionService(path)->CreateCollection(c));
    ASSERT_TRUE(NewCollectionService(path)->CreateCollection(padding));
    changes->store(0);
    Child writer([&] {
      auto svc = NewCollectionService(path);
      for (int i = 0;; ++i) {
        Sound s;
        s.ID = fmt::format("w-{}", i);
        if (!svc->CreateSound("w", s)) return 1;
        changes->fetch_add(1);
      }
    });
    writer.Go();
    // Idle meanwhile, as a program is until its user asks for something, and not in step with
    // the writer's changes.
    while (changes->load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto svc = NewCollectionService(path, k.read ? Reads::WriteNothing : Reads::Repair);
    int passed = -1;
    const int before = changes->load();
    Status done = svc->WithLock([&](CollectionService& held) -> Status {
      auto cols = held.GetCollections();
      passed = changes->load() - before;
      if (!cols) return Fail(std::move(cols.error()));
      if (k.read) return {};
      Collection mine;
      mine.ID = "mine";
      return held.CreateCollection(mine);
    });
    writer.Kill();
    writer.Wait();
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_LE(passed, 2) << "the writer made " << passed << " changes while the other waited";
  }
  ::munmap(changes, sizeof(std::atomic<int>));
}

// While no file exists, a start that is making it holds its folder, made before the lock; so
// a second start, or a change, waits for it rather than lock a folder that has just appeared
// and make the file a second time over a change saved meanwhile.
TEST_F(CollectionLockTest, StartsMakingTheFileAllWaitForTheFirst) {
  const std::string file = dir / "Quenlark/config.json";
  using config::ConfigLock;
  auto first = ConfigLock::Take(file, ConfigLock::Mode::Exclusive, ConfigLock::kWait, ConfigLock::Absent::MakeFolders);
  ASSERT_TRUE(first && first->Held());
  EXPECT_TRUE(first->OnFolder());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Quenlark"));
  EXPECT_FALSE(std::filesystem::exists(file));
  for (const auto absent : {ConfigLock::Absent::MakeFolders, ConfigLock::Absent::LockNearestFolder}) {
    EXPECT_FALSE(ConfigLock::Take(file, ConfigLock::Mode::Exclusive, std::chrono::milliseconds(0), absent));
  }
}

// Three programs start at once with no configuration (some up to 3 ms late, so that one meets
// another making the folder), while a fourth adds collections as soon as there is a file. The
// starts make the default file once, one after the other, and no collection added meanwhile is
// lost. Judged by the starts that made the file and the changes kept, not by time.
TEST_F(CollectionLockTest, StartsMakingTheDefaultFileAtOnceMakeItOnceAndLoseNoChange) {
  constexpr int kRounds = 20, kMaxChanges = 1000;
  struct Shared {
    std::atomic<int> startsDone;
    std::atomic<bool> saved[kMaxChanges];
  };
  auto* shared = static_cast<Shared*>(
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  int lost = 0, madeTwice = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = dir / fmt::format("round-{}/Quenlark/config.json", round);
    std::filesystem::create_directory(dir / fmt::format("round-{}", round));
    shared->startsDone = 0;
    for (auto& s : shared->saved) s = false;
    std::vector<std::unique_ptr<Child>> kids;
    kids.push_back(std::make_unique<Child>([&] {
      auto svc = NewCollectionService(file);
      // Until the starts are over, and once more after.
      for (int k = 0; k < kMaxChanges; ++k) {
        const bool last = shared->startsDone.load() == 3;
        Collection c;
        c.ID = fmt::format("changer-{}", k);
        if (svc->CreateCollection(c)) shared->saved[k] = true;
        if (last) break;
      }
      return 0;
    }));
    for (int i = 0; i < 3; ++i) {
      // 0 for a start that found the file, 2 for one that made it.
      kids.push_back(std::make_unique<Child>([&, i] {
        std::mt19937 rng(static_cast<unsigned>(round * 3 + i));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        Result<int64_t> rate;
        const auto lines = CaptureStdoutLines([&] { rate = config::NewAppConfigService(file)->GetSampleRate(); });
        shared->startsDone.fetch_add(1);
        if (!rate || *rate != 44100) return 1;
        return Logged(lines, "Default config file created", file) ? 2 : 0;
      }));
    }
    for (auto& k : kids) k->Go();
    int made = 0;
    for (std::size_t i = 1; i < kids.size(); ++i) {
      const int code = kids[i]->Wait();
      EXPECT_TRUE(code == 0 || code == 2) << "round " << round << ": a start failed";
      made += code == 2;
    }
    EXPECT_EQ(kids[0]->Wait(), 0);
    madeTwice += made > 1;
    auto cols = NewCollectionService(file)->GetCollections();
    ASSERT_TRUE(cols) << cols.error().message();
    std::set<std::string> present;
    for (const auto& c : *cols) present.insert(c.ID);
    for (int k = 0; k < kMaxChanges; ++k) lost += shared->saved[k] && present.count(fmt::format("changer-{}", k)) == 0;
  }
  ::munmap(shared, sizeof(Shared));
  EXPECT_EQ(madeTwice, 0) << "rounds of " << kRounds << " in which two starts made the file";
  EXPECT_EQ(lost, 0) << "collections lost";
}

// A program holding the lock makes a change wait, then fail with a clear error that changes
// nothing; once that program is killed, its lock is gone with it.
TEST_F(CollectionLockTest, AHeldLockRefusesAChangeAndAKilledHoldersLockIsGone) {
  WriteText(path, kEmptyConfig);
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  Child holder([&] {
    auto lock = config::ConfigLock::Take(path, config::ConfigLock::Mode::Exclusive);
    if (!lock || !lock->Held()) return 1;
    (void)!::write(held[1], "h", 1);
    for (;;) ::pause();
  });
  holder.Go();
  ::close(held[1]);
  char c0 = 0;
  ASSERT_EQ(::read(held[0], &c0, 1), 1) << "the holder could not take the lock";
  ::close(held[0]);
  EXPECT_FALSE(config::ConfigLock::Take(path, config::ConfigLock::Mode::Shared, std::chrono::milliseconds(0)));
  auto svc = NewCollectionService(path);
  Collection c;
  c.ID = "a";
  auto refused = svc->CreateCollection(c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed to load config: " + path +
                                           " is in use by another program: its lock was not free within 5 seconds");
  EXPECT_EQ(ReadText(path), kEmptyConfig);

  holder.Kill();
  ASSERT_EQ(holder.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(svc->CreateCollection(c));
  auto cols = svc->GetCollections();
  ASSERT_TRUE(cols);
  EXPECT_EQ(cols->size(), 1u);
}

}  // namespace
}  // namespace quenlark::collection
