// What the file operations must never do to the files they read, replace and copy: wait on a
// pipe, leave temporary files behind, override a file's own rights, or destroy a file that is
// already there.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config_service.h"
#include "config/config.h"
#include "config/file_system.h"
#include "support/fifo.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/torn_write.h"

namespace quenlark::config {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace quenlark::test_support;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Runs fn in a child process and returns its exit code (a test inside it reports by that code).
int InChild(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A process id that belonged to a process that has ended.
pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class FileSafetyTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystemInterface> fs = NewFileSystem();
  TempDir dir;
};

TEST_F(FileSafetyTest, PipesAreRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir / "cfg.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string notRegular = fifo + " is not a regular file";
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the error text, or "ok"
    std::string want;
  };
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  const Case cases[] = {
      {"FileContent", [&] { return text(fs->FileContent(fifo)); }, notRegular},
      {"OpenFile", [&] { return text(fs->OpenFile(fifo)); }, notRegular},
      {"CopyFileFromURI", [&] { return text(fs->CopyFileFromURI(fifo, dir / "sounds/a.mp3")); }, notRegular},
      {"CopyFileToFreeName", [&] { return text(fs->CopyFileToFreeName(fifo, dir / "sounds/b.mp3")); }, notRegular},
      {"GetSampleRate", [&] { return text(NewAppConfigService(fifo)->GetSampleRate()); },
       "failed to load config: " + notRegular},
      {"newConfigFromFile", [&] { return text(newConfigFromFile(*fs, fifo)); }, notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutWaitingOn(fifo, c.run), c.want);
  }
  EXPECT_THAT(Names(dir.path()), ElementsAre("cfg.json"));  // nothing copied, the pipe stays
  // The size of a pipe is still asked without waiting.
  EXPECT_TRUE(WithoutWaitingOn(fifo, [&] { return fs->GetFileSize(fifo); }));
}

// A temporary file that TempFile::Create would make for target, written by a process with pid.
std::string TempNameOf(const std::string& target, pid_t pid, const char* random = "00000000deadbeef") {
  std::string base = target.substr(target.find_last_of('/') + 1);
  return target.substr(0, target.find_last_of('/') + 1) + fmt::format(".{}.tmp-{}-{}", base, pid, random);
}

TEST_F(FileSafetyTest, LeftoverTemporaryFilesOfDeadWritersGoAtTheNextSave) {
  const std::string cfg = dir / "config.json";
  WriteText(cfg, std::string(kDefaultConfigContent));

  // A save killed between writing and renaming.
  ASSERT_EQ(InChild([&] {
              auto temp = TempFile::Create(cfg, 0644);
              if (!temp) return 1;
              (void)!::write((*temp)->Fd(), "partial", 7);
              ::kill(::getpid(), SIGKILL);
              return 2;
            }),
            128 + SIGKILL);
  // One of an earlier run that had this process's id, and one of another writer that is gone.
  const std::string ownOld = TempNameOf(cfg, ::getpid());
  const std::string deadOther = TempNameOf(cfg, DeadPid());
  WriteText(ownOld, "old");
  WriteText(deadOther, "old");
  // Files of other targets and foreign names stay.
  const std::string otherTarget = TempNameOf(dir / "other.json", DeadPid());
  WriteText(otherTarget, "x");
  WriteText(dir / ".config.json.tmp-notapid", "x");
  ASSERT_EQ(Names(dir.path()).size(), 6u);

  // Live writers: this process's, held by another thread, and another process's.
  auto ownLive = TempFile::Create(cfg, 0644);
  ASSERT_TRUE(ownLive);
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    auto temp = TempFile::Create(cfg, 0644);
    char c = temp ? 'y' : 'n';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    ::_exit(0);
  }
  char ready = 0;
  ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  // A file that nobody locks is a leftover, whoever has the number in its name now: numbers
  // come round again, after a restart above all.
  const std::string unlocked = TempNameOf(cfg, writer, "0000000000000001");
  WriteText(unlocked, "");

  ASSERT_TRUE(fs->WriteFile(cfg, "{}"));
  EXPECT_EQ(ReadText(cfg), "{}");
  std::vector<std::string> names = Names(dir.path());
  EXPECT_FALSE(Exists(ownOld));
  EXPECT_FALSE(Exists(deadOther));
  EXPECT_TRUE(Exists((*ownLive)->Path()));
  EXPECT_FALSE(Exists(unlocked));
  EXPECT_TRUE(Exists(otherTarget));
  EXPECT_TRUE(Exists(dir / ".config.json.tmp-notapid"));
  // config.json, two live files, and the two foreign ones.
  EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);

  // Once the other writer is gone, its file goes at the next start.
  (void)!::write(toChild[1], "x", 1);
  ::waitpid(writer, nullptr, 0);
  ownLive->reset();
  ASSERT_TRUE(NewAppConfigService(cfg)->GetSampleRate());
  EXPECT_THAT(Names(dir.path()), ElementsAre(".config.json.tmp-notapid",
                                             otherTarget.substr(otherTarget.find_last_of('/') + 1), "config.json"));
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

TEST_F(FileSafetyTest, SavesRespectTheFilesOwnRights) {
  // A file without any write bit is refused, for root too.
  const std::string ro = dir / "readonly.json";
  WriteText(ro, "before");
  ::chmod(ro.c_str(), 0444);
  auto refused = fs->WriteFile(ro, "after");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + ro + ": Permission denied");
  EXPECT_EQ(ReadText(ro), "before");
  WriteText(dir / "src", "new bytes");
  EXPECT_FALSE(fs->CopyFileFromURI(dir / "src", ro));
  EXPECT_EQ(ReadText(ro), "before");

  // A hard-linked file is rewritten in place: every name sees the new text.
  const std::string linked = dir / "linked.json";
  WriteText(linked, "a longer text before");
  std::filesystem::create_hard_link(linked, dir / "other-name.json");
  const ino_t inode = Stat(linked).st_ino;
  ASSERT_TRUE(fs->WriteFile(linked, "after"));
  EXPECT_EQ(ReadText(dir / "other-name.json"), "after");
  EXPECT_EQ(Stat(linked).st_ino, inode);
  EXPECT_EQ(Stat(linked).st_nlink, 2u);

  // Owner, group and mode survive a save by root of another user's file.
  if (::geteuid() == 0) {
    const std::string theirs = dir / "theirs.json";
    WriteText(theirs, "x");
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 23456), 0);
    ::chmod(theirs.c_str(), 0640);
    ASSERT_TRUE(fs->WriteFile(theirs, "y"));
    EXPECT_EQ(ReadText(theirs), "y");
    EXPECT_EQ(Stat(theirs).st_uid, 12345u);
    EXPECT_EQ(Stat(theirs).st_gid, 23456u);
    EXPECT_EQ(Mode(theirs), 0640u);
  }
  EXPECT_THAT(Names(dir.path()), ElementsAreArray(::geteuid() == 0
                                                      ? std::vector<std::string>{"linked.json", "other-name.json",
                                                                                 "readonly.json", "src", "theirs.json"}
                                                      : std::vector<std::string>{"linked.json", "other-name.json",
                                                                                 "readonly.json", "src"}));
}

// Another user's file that its group may write, saved by a member of the group (dropped to from
// root in a child): a new file could not keep its owner, so it is rewritten in place, and the
// record says why with the system's error. Its copy stays ours, in the file's group, without a
// word at every save.
TEST_F(FileSafetyTest, AnotherUsersFileThatItsGroupMayWriteIsSavedInPlaceSayingWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const uid_t owner = 12345, member = 12346;
  const gid_t group = 23456;
  const std::string folder = dir / "shared";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ::chmod(dir.path().c_str(), 0755);
  const std::string cfg = folder + "/config.json";
  WriteText(cfg, std::string(1500, 'k'));
  ASSERT_EQ(::chown(cfg.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(cfg.c_str(), 0664), 0);
  const int code = InChild([&] {
    if (::setgroups(1, &group) != 0 || ::setgid(member) != 0 || ::setuid(member) != 0) return 10;
    Status saved;
    const auto lines = CaptureStdoutLines([&] { saved = NewFileSystem()->WriteFile(cfg, "after"); });
    if (!saved) return 1;
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    const std::string why = fmt::format(R"(msg="Writing file in place" filePath={} reason="the owner cannot be kept" )"
                                        R"(error="chown {}: Operation not permitted")",
                                        cfg, cfg);
    if (all.find(why) == std::string::npos || all.find("could not be given") != std::string::npos) {
      std::fprintf(stderr, "%s\n", all.c_str());
      return 2;
    }
    // The copy that a save killed part way leaves.
    WriteText(cfg, std::string(1500, 'k'));
    // Its log goes to /dev/null: written to a file of our output, it would end it first.
    if (RunKilledPastFileSize(2000, [&] {
          (void)NewFileSystem()->WriteFile(cfg, std::string(1500, 'k') + std::string(1500, 'x'));
        }) != SIGXFSZ) {
      return 3;
    }
    return 0;
  });
  ASSERT_EQ(code, 0);
  std::vector<std::string> copies;
  for (const auto& n : Names(folder)) {
    if (n.starts_with(".config.json.prev-")) copies.push_back(folder + "/" + n);
  }
  ASSERT_EQ(copies.size(), 2u) << ::testing::PrintToString(Names(folder));
  for (const auto& copy : copies) {
    EXPECT_EQ(Stat(copy).st_uid, member) << copy;
    EXPECT_EQ(Stat(copy).st_gid, group) << copy;
    EXPECT_EQ(Mode(copy), 0664u) << copy;
  }
  EXPECT_EQ(ReadText(copies[0]), std::string(1500, 'k'));
}

// Makes every write beyond limit bytes fail part way (even for root), while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    prev_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, prev_);
  }

 private:
  rlimit saved_;
  void (*prev_)(int);
};

// Without privileges (dropped to nobody in a child when run as root).
TEST_F(FileSafetyTest, AWritableFileInAFolderWeCannotWriteIsSavedInPlace) {
  const std::string folder = dir / "locked";
  std::filesystem::create_directory(folder);
  const std::string cfg = folder + "/config.json";
  WriteText(cfg, "before, longer");
  // The copy of the old text that an in-place save keeps goes to the state folder instead.
  const std::string state = dir / "state";
  std::filesystem::create_directory(state);
  ScopedEnv stateHome("XDG_STATE_HOME", state);
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    ASSERT_EQ(::chown(cfg.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(state.c_str(), nobody, nobody), 0);
    ::chmod(folder.c_str(), 0755);  // root's folder: nobody cannot write it
    ::chmod(dir.path().c_str(), 0755);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  int code = InChild([&] {
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return 10;
    auto fsChild = NewFileSystem();
    const std::string after = std::string(6000, 'k') + "after";
    auto saved = fsChild->WriteFile(cfg, after);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message().c_str());
      return 1;
    }
    // A save that fails part way keeps the copy there and names it; the new text kept with it
    // (only what it adds to the old one) fits under the limit.
    auto failed = [&] {
      FileSizeLimit limit(8192);
      return fsChild->WriteFile(cfg, std::string(6000, 'k') + std::string(3000, 'x'));
    }();
    const std::string copies = state + "/Quenlark";
    std::vector<std::string> kept = Names(copies);
    if (kept.size() == 2 && kept[1] == kept[0] + ".next") kept.pop_back();
    if (failed || kept.size() != 1 || ReadText(copies + "/" + kept[0]) != after ||
        failed.error().message() != "write " + cfg + ": File too large (the previous text is kept in " + copies +
                                        "/" + kept[0] + ")") {
      std::fprintf(stderr, "%s\n", failed ? "saved" : failed.error().message().c_str());
      return 3;
    }
    // The file was put back, so the next save lets the copy go.
    if (ReadText(cfg) != after || !fsChild->WriteFile(cfg, "after") || !Names(copies).empty()) return 4;
    // A read-only file of one's own is still refused.
    ::chmod(cfg.c_str(), 0444);
    auto refused = fsChild->WriteFile(cfg, "again");
    ::chmod(cfg.c_str(), 0644);
    return refused ? 2 : 0;
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(cfg), "after");
  EXPECT_THAT(Names(folder), ElementsAre("config.json"));
}

TEST_F(FileSafetyTest, UploadsNeverReplaceAnotherFile) {
  const std::string sounds = dir / "sounds";
  std::filesystem::create_directory(sounds);
  WriteText(dir / "new.mp3", "new sound");
  WriteText(dir / "outside.mp3", "outside");
  struct Case {
    const char* name;
    std::function<void()> prepare;  // what sounds/a.mp3 (and its neighbours) hold first
    std::string dest;               // relative to dir
    std::string want;               // the path the copy reports, relative to dir
  };
  const Case cases[] = {
      {"free name", [] {}, "sounds/a.mp3", "sounds/a.mp3"},
      {"missing folder chain", [] {}, "sounds/deeper/a.mp3", "sounds/deeper/a.mp3"},
      {"another sound's file", [&] { WriteText(sounds + "/a.mp3", "other sound"); }, "sounds/a.mp3",
       "sounds/a-2.mp3"},
      {"first free number",
       [&] {
         WriteText(sounds + "/a.mp3", "other sound");
         WriteText(sounds + "/a-2.mp3", "third sound");
       },
       "sounds/a.mp3", "sounds/a-3.mp3"},
      {"the same bytes", [&] { WriteText(sounds + "/a.mp3", "new sound"); }, "sounds/a.mp3", "sounds/a.mp3"},
      {"the same bytes under a number",
       [&] {
         WriteText(sounds + "/a.mp3", "other sound");
         WriteText(sounds + "/a-2.mp3", "new sound");
       },
       "sounds/a.mp3", "sounds/a-2.mp3"},
      {"a link out of the folder",
       [&] { std::filesystem::create_symlink(dir / "outside.mp3", sounds + "/a.mp3"); }, "sounds/a.mp3",
       "sounds/a-2.mp3"},
      {"no extension", [&] { WriteText(sounds + "/a", "other"); }, "sounds/a", "sounds/a-2"},
      {"a folder in the way", [&] { std::filesystem::create_directory(sounds + "/a.mp3"); }, "sounds/a.mp3",
       "sounds/a-2.mp3"},
      {"the source itself", [&] { std::filesystem::copy_file(dir / "new.mp3", sounds + "/a.mp3"); }, "sounds/a.mp3",
       "sounds/a.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sounds);
    std::filesystem::create_directory(sounds);
    c.prepare();
    const bool self = std::string(c.name) == "the source itself";
    const std::string src = self ? sounds + "/a.mp3" : dir / "new.mp3";
    std::vector<std::string> before = Names(sounds);
    auto used = fs->CopyFileToFreeName(src, dir / c.dest);
    ASSERT_TRUE(used) << used.error().message();
    EXPECT_EQ(*used, dir / c.want);
    EXPECT_EQ(ReadText(*used), "new sound");
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(sounds + "/a.mp3")) &&
        c.want != "sounds/a.mp3") {
      EXPECT_EQ(ReadText(sounds + "/a.mp3"), "other sound");
    }
    EXPECT_EQ(ReadText(dir / "outside.mp3"), "outside");
    // Only the reported file is new; no temporary file stays.
    std::vector<std::string> after = Names(sounds);
    if (c.want.starts_with("sounds/deeper")) continue;
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::string usedName = c.want.substr(c.want.find_last_of('/') + 1);
    if (std::find(before.begin(), before.end(), usedName) != before.end()) {
      EXPECT_THAT(added, ElementsAre());
    } else {
      EXPECT_THAT(added, ElementsAre(usedName));
    }
  }
}

TEST_F(FileSafetyTest, ACopyThatFailsPartWayChangesNothing) {
  const std::string sounds = dir / "sounds";
  std::filesystem::create_directory(sounds);
  const std::string big(64 * 1024, 'n');
  WriteText(dir / "big.mp3", big);
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> copy;  // the error text, or "ok"
  };
  const Case cases[] = {
      {"CopyFileFromURI",
       [&](const std::string& dest) {
         auto r = fs->CopyFileFromURI(dir / "big.mp3", dest);
         return r ? std::string("ok") : r.error().message();
       }},
      {"CopyFileToFreeName",
       [&](const std::string& dest) {
         auto r = fs->CopyFileToFreeName(dir / "big.mp3", dest);
         return r ? std::string("ok") : r.error().message();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(sounds + "/a.mp3", "the old sound");
    std::string err;
    {
      FileSizeLimit limit(4096);
      err = c.copy(sounds + "/a.mp3");
    }
    EXPECT_THAT(err, HasSubstr("File too large"));
    EXPECT_EQ(ReadText(sounds + "/a.mp3"), "the old sound");
    EXPECT_THAT(Names(sounds), ElementsAre("a.mp3"));
    // A new destination is not created either.
    {
      FileSizeLimit limit(4096);
      err = c.copy(sounds + "/b.mp3");
    }
    EXPECT_THAT(err, HasSubstr("File too large"));
    EXPECT_THAT(Names(sounds), ElementsAre("a.mp3"));
  }
}

TEST_F(FileSafetyTest, CopyFileFromURIReplacesALinkInsteadOfFollowingIt) {
  const std::string sounds = dir / "sounds";
  std::filesystem::create_directory(sounds);
  WriteText(dir / "outside.mp3", "outside");
  WriteText(dir / "new.mp3", "new sound");
  std::filesystem::create_symlink(dir / "outside.mp3", sounds + "/a.mp3");
  ASSERT_TRUE(fs->CopyFileFromURI(dir / "new.mp3", sounds + "/a.mp3"));
  EXPECT_FALSE(std::filesystem::is_symlink(sounds + "/a.mp3"));
  EXPECT_EQ(ReadText(sounds + "/a.mp3"), "new sound");
  EXPECT_EQ(ReadText(dir / "outside.mp3"), "outside");
}

// The names of the copies in-place saves keep beside cfg (without the new texts kept with them).
std::vector<std::string> CopiesBeside(const std::string& cfg) {
  std::vector<std::string> copies;
  const std::string folder = cfg.substr(0, cfg.find_last_of('/'));
  const std::string prefix = "." + cfg.substr(cfg.find_last_of('/') + 1) + ".prev-";
  for (const std::string& name : Names(folder)) {
    if (name.starts_with(prefix) && !name.ends_with(".next")) copies.push_back(folder + "/" + name);
  }
  return copies;
}

TEST_F(FileSafetyTest, AnInPlaceSaveThatFailsPartWayPutsTheTextBackAndNamesItsCopy) {
  const std::string cfg = dir / "config.json";
  // The two share their beginning, so that what the save keeps of the new text fits under the
  // limit that the overwrite runs into.
  const std::string shared(15000, 's');
  const std::string before = shared + std::string(2000, 'o');
  WriteText(cfg, before);
  std::filesystem::create_hard_link(cfg, dir / "other-name.json");
  Result<void> failed;
  const auto lines = CaptureStdoutLines([&] {
    FileSizeLimit limit(20000);
    failed = fs->WriteFile(cfg, shared + std::string(15000, 'n'));
  });
  ASSERT_FALSE(failed);
  const std::vector<std::string> copies = CopiesBeside(cfg);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(failed.error().message(), "write " + cfg + ": File too large (the previous text is kept in " + copies[0] + ")");
  EXPECT_EQ(failed.error().sys_errno(), EFBIG);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("Kept the previous text of a failed save") != std::string::npos &&
           l.find(copies[0]) != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_EQ(ReadText(copies[0]), before);
  EXPECT_EQ(ReadText(cfg), before);
  EXPECT_EQ(Stat(cfg).st_nlink, 2u);

  // The next save finds the file as the copy holds it, so the copy goes.
  ASSERT_TRUE(fs->WriteFile(cfg, "new"));
  EXPECT_EQ(ReadText(dir / "other-name.json"), "new");
  EXPECT_THAT(Names(dir.path()), ElementsAre("config.json", "other-name.json"));
}

// In-place saves (the file has a second link) killed at random moments. Each kill leaves the
// file whole, or a whole copy of the old text that no later save or start removes.
TEST_F(FileSafetyTest, KilledInPlaceSavesLeaveAWholeFileOrAWholeCopyOfTheOldOne) {
  // In memory where there is a tmpfs for it: where syncing to a disk takes most of a save, few
  // kills would land while the file is being overwritten.
  const bool shm = ::access("/dev/shm", W_OK | X_OK) == 0;
  ScopedEnv tmp("TMPDIR", shm ? "/dev/shm" : std::getenv("TMPDIR"));
  TempDir folder;
  const std::string cfg = folder / "config.json";
  // Different lengths and different at every byte, so that any mixture of the two shows.
  const std::string texts[2] = {std::string(128 * 1024, 'a'), std::string(100 * 1024 + 123, 'b')};
  WriteText(cfg, texts[0]);
  std::filesystem::create_hard_link(cfg, folder / "other-link.json");

  // Kills land within two saves from the start of the first one, anywhere in a save.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(fs->WriteFile(cfg, texts[i % 2]));
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 4;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}, one save {} us", seed, saveTime.count()));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, saveTime.count() * 2);

  int torn = 0;
  for (int round = 0; round < 400; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
      auto own = NewFileSystem();
      (void)!::write(ready[1], "r", 1);
      for (int i = 0;; ++i) (void)own->WriteFile(cfg, texts[i % 2]);
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    const std::string now = ReadText(cfg);
    if (now == texts[0] || now == texts[1]) {
      // A copy from before the overwrite began, or after it ended, is worthless and goes.
      RemoveStaleTempFiles(cfg);
      ASSERT_THAT(CopiesBeside(cfg), ElementsAre()) << "kill " << round;
    } else {
      ++torn;
      const std::vector<std::string> copies = CopiesBeside(cfg);
      ASSERT_EQ(copies.size(), 1u) << "kill " << round << ": the file is broken";
      const std::string copy = ReadText(copies[0]);
      ASSERT_TRUE(copy == texts[0] || copy == texts[1]) << "kill " << round << ": the copy is broken too";
      // The next start keeps it, since it is the only whole version, and says where it is.
      const auto lines = CaptureStdoutLines([&] { RemoveStaleTempFiles(cfg); });
      ASSERT_EQ(CopiesBeside(cfg), copies);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("Kept the previous text of an unfinished save") != std::string::npos &&
               l.find(copies[0]) != std::string::npos;
      }));
      // Put back by hand, the links kept: then the copy, and the new text kept with it, go.
      const int fd = ::open(cfg.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, copy.data(), copy.size()), static_cast<ssize_t>(copy.size()));
      ::close(fd);
      RemoveStaleTempFiles(cfg);
    }
    ASSERT_EQ(Stat(cfg).st_nlink, 2u);
    ASSERT_THAT(Names(folder.path()), ElementsAre("config.json", "other-link.json")) << "kill " << round;
  }
  std::printf("%d of 400 kills left the file broken and its copy whole (one save: %ld us)\n", torn,
              static_cast<long>(saveTime.count()));
}

}  // namespace
}  // namespace quenlark::config
