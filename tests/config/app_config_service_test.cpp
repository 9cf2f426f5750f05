/*
 * Checks where the configuration file is looked for, when it gets created and how a failed load is
 * worded. The path rules and the creation step are called directly, with a stub detector for the
 * path rules, while the rest goes through NewAppConfigService and GetSampleRate on real files in
 * temporary folders. Environment variables and the file mode mask are process-wide, so each test
 * that depends on them sets its own values. Most failure cases also read the disk afterwards to
 * show that a failed load changed nothing.
 */
#include "config/app_config_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/torn_write.h"

namespace quenlark::config {
namespace {

using ::testing::HasSubstr;
using namespace quenlark::test_support;

// Gives the same stored result for any name asked, so path resolution can be tested without
// touching HOME or the real platform rules.
struct FixedDetector : osDetectInterface {
  Result<std::string> result;
  explicit FixedDetector(Result<std::string> r) : result(std::move(r)) {}
  Result<std::string> ConfigPath(std::string_view) const override { return result; }
};

TEST(DefaultConfigContent, IsSixtyFiveBytesWithoutFinalLineFeed) {
  EXPECT_EQ(kDefaultConfigContent.size(), 65u);
  EXPECT_EQ(kDefaultConfigContent.back(), '}');
}

// An explicit path wins even when detection would fail, as the first check shows by pairing it
// with the failing detector. A detection error is not passed on; it turns into an empty path.
TEST(ResolveConfigPath, ExplicitDetectedOrEmpty) {
  FixedDetector found(std::string("/home/u/.config/Quenlark/config.json"));
  FixedDetector none(std::unexpected(Error("$HOME is not defined")));
  EXPECT_EQ(ResolveConfigPath("rel/cfg.json", none), "rel/cfg.json");  // unchanged, not made absolute
  EXPECT_EQ(ResolveConfigPath("", found), "/home/u/.config/Quenlark/config.json");
  EXPECT_EQ(ResolveConfigPath("", none), "");
}

TEST(OsDetect, LinuxLocation) {
  {
    // The trailing slash must not show up as a double slash in the joined path.
    ScopedEnv home("HOME", "/home/user/");
    // Pinned as well, because a value inherited from the session would win over HOME, as the next
    // block shows.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    auto p = osDetect{}.ConfigPath("Quenlark");
    ASSERT_TRUE(p);
#ifdef __APPLE__
    EXPECT_EQ(*p, "/home/user/Library/Application Support/Quenlark/config.json");
#else
    EXPECT_EQ(*p, "/home/user/.config/Quenlark/config.json");
#endif
  }
#ifndef __APPLE__
  {
    ScopedEnv home("HOME", "/home/user");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(*osDetect{}.ConfigPath("Quenlark"), "/xdg/conf/Quenlark/config.json");
  }
  {
    ScopedEnv home("HOME", "/home/user");
    // An empty value counts as not set, so the path falls back to .config under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(*osDetect{}.ConfigPath("Quenlark"), "/home/user/.config/Quenlark/config.json");
  }
  {
    // HOME is not needed once XDG_CONFIG_HOME gives the base folder.
    ScopedEnv home("HOME", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(*osDetect{}.ConfigPath("Quenlark"), "/xdg/Quenlark/config.json");
  }
#endif
  // The cast gives both list elements one type; a bare nullptr beside a string literal would leave
  // the loop's list type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_FALSE(osDetect{}.ConfigPath("Quenlark"));
  }
}

// Construction succeeds without a usable location. The problem surfaces only at the first load,
// and there without the "failed to load config: " prefix that the other failures carry.
TEST(AppConfigService, NoHomeFolderGivesAnEmptyPath) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  auto svc = NewAppConfigService("");
  EXPECT_EQ(svc->GetConfigFilePath(), "");
  auto rate = svc->GetSampleRate();
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error().message(), "config path is not set");
}

TEST(AppConfigService, MissingDefaultFileIsCreatedWithItsFolders) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  // A fixed mask keeps the modes checked below independent of the session: under 077, for example,
  // the file could not end up as 0644. It is restored before the first ASSERT after the load,
  // which could leave the test early.
  mode_t old = ::umask(022);
  auto svc = NewAppConfigService("");
#ifdef __APPLE__
  const std::string want = dir / "Library/Application Support/Quenlark/config.json";
#else
  const std::string want = dir / ".config/Quenlark/config.json";
#endif
  EXPECT_EQ(svc->GetConfigFilePath(), want);
  EXPECT_FALSE(Exists(want));  // resolving creates nothing
  auto rate = svc->GetSampleRate();
  ::umask(old);
  ASSERT_TRUE(rate) << rate.error().message();
  EXPECT_EQ(*rate, 44100);
  EXPECT_EQ(ReadText(want), kDefaultConfigContent);
  EXPECT_EQ(Mode(want), 0644u);
  EXPECT_EQ(Mode(DirPath(want)), 0755u);
}

// The default rate applies only to a file that had to be created. In an existing file a missing
// rate reads as 0, not 44100, and the key matches in any letter case.
TEST(AppConfigService, ReadsTheStoredRateWithoutDefaults) {
  TempDir dir;
  struct Case {
    std::string text;
    int64_t rate;
  };
  const Case cases[] = {
      {"{}", 0},
      {R"({"audio": {}})", 0},
      {R"({"audio": {"SAMPLERATE": 96000}, "other": 1})", 96000},
      {R"({"audio": {"sampleRate": 0}})", 0},
  };
  for (const auto& c : cases) {
    WriteText(dir / "c.json", c.text);
    auto rate = NewAppConfigService(dir / "c.json")->GetSampleRate();
    ASSERT_TRUE(rate) << c.text;
    EXPECT_EQ(*rate, c.rate) << c.text;
    EXPECT_EQ(ReadText(dir / "c.json"), c.text);  // reading never rewrites
  }
}

TEST(AppConfigService, FailuresAreWrappedAndWriteNothing) {
  TempDir dir;
  // A folder at the path counts as existing; reading it fails.
  std::filesystem::create_directory(dir / "folder.json");
  auto folder = NewAppConfigService(dir / "folder.json")->GetSampleRate();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "failed to load config: read " + (dir / "folder.json") + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.json"));

  // In order: no text, a text cut short, a whole number written with a fraction, and a number
  // inside a string. The last two are valid JSON but not accepted for an integer field.
  const std::string bad[] = {"", "{", R"({"audio": {"sampleRate": 44100.0}})", R"({"audio": {"sampleRate": "44100"}})"};
  for (const auto& text : bad) {
    WriteText(dir / "bad.json", text);
    auto rate = NewAppConfigService(dir / "bad.json")->GetSampleRate();
    ASSERT_FALSE(rate) << text;
    EXPECT_THAT(rate.error().message(), ::testing::StartsWith("failed to load config: ")) << text;
    EXPECT_EQ(ReadText(dir / "bad.json"), text);
  }

  // A file used as a folder is not absence, so it is read, not created.
  WriteText(dir / "blocker", "b");
  auto notDir = NewAppConfigService(dir / "blocker/config.json")->GetSampleRate();
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message(),
            "failed to load config: open " + (dir / "blocker/config.json") + ": Not a directory");
  EXPECT_EQ(ReadText(dir / "blocker"), "b");

  // The parent folder cannot be made: a dangling link stands where a folder is needed.
  std::filesystem::create_symlink(dir / "missing-target", dir / "dangling");
  // The link's own name is taken although its target is missing, so mkdir fails on the link itself
  // and the message names it, not the "sub" folder below it.
  auto noDir = NewAppConfigService(dir / "dangling/sub/config.json")->GetSampleRate();
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message(),
            "failed to load config: failed to ensure config exists: failed to create config directory: mkdir " +
                (dir / "dangling") + ": File exists");

  // The default content cannot be written: a dangling link into a missing folder.
  std::filesystem::create_symlink(dir / "nowhere/config.json", dir / "link.json");
  // The link's own parent exists, so the folder step passes and the failure comes from the write,
  // where opening follows the link into the missing folder.
  auto noWrite = NewAppConfigService(dir / "link.json")->GetSampleRate();
  ASSERT_FALSE(noWrite);
  EXPECT_EQ(noWrite.error().message(),
            "failed to load config: failed to ensure config exists: failed to write default config: open " +
                (dir / "link.json") + ": No such file or directory");
  EXPECT_FALSE(Exists(dir / "nowhere"));

  // A file torn by a killed in-place save, whose copy cannot be judged (the new text kept beside
  // it is gone), stays as it is, and the error names the copy.
  const std::string torn = dir / "torn.json";
  // With 41 bytes of head and 2 of tail, the old text is 1543 bytes and the new one 3043. The
  // limit of 2000 lies between them, so the old text fits and the new one is cut inside the
  // padding.
  const std::string head = R"({"audio": {"sampleRate": 48000}, "pad": ")";
  WriteText(torn, head + std::string(1500, 'a') + "\"}");
  std::filesystem::create_hard_link(torn, dir / "torn-link.json");
  // SIGXFSZ is what the system sends a process that writes past its file size limit, so this
  // result shows that the save died midway and did not return an error.
  ASSERT_EQ(RunKilledPastFileSize(2000,
                                  [&] { (void)NewFileSystem()->WriteFile(torn, head + std::string(3000, 'a') + "\"}"); }),
            SIGXFSZ);
  const std::string left = ReadText(torn);
  if (left.size() != 2000u) GTEST_SKIP() << "this file system refuses to reserve room past the limit, so nothing tears";
  std::string copy;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    // The kept new text shares the copy's prefix and differs only by its ".next" ending, so it has
    // to be filtered out.
    if (name.starts_with(".torn.json.prev-") && !name.ends_with(".next")) copy = e.path();
  }
  ASSERT_FALSE(copy.empty());
  // A result of 0 also proves that the killed save had left this file behind.
  ASSERT_EQ(::unlink((copy + ".next").c_str()), 0);
  auto unjudged = NewAppConfigService(torn)->GetSampleRate();
  ASSERT_FALSE(unjudged);
  EXPECT_EQ(unjudged.error().message(),
            "failed to load config: unexpected end of JSON input (a copy of the previous text is kept in " + copy + ")");
  EXPECT_EQ(ReadText(torn), left);
  EXPECT_TRUE(Exists(copy));
}

// Only presence is tested, not content: the second call succeeds on text that is not JSON and
// leaves it alone.
TEST(EnsureConfigExists, WritesOnlyWhenNothingIsThere) {
  TempDir dir;
  auto fs = NewFileSystem();
  ASSERT_TRUE(EnsureConfigExists(dir / "a/b/config.json", *fs));
  EXPECT_EQ(ReadText(dir / "a/b/config.json"), kDefaultConfigContent);
  WriteText(dir / "a/b/config.json", "not json at all");
  ASSERT_TRUE(EnsureConfigExists(dir / "a/b/config.json", *fs));
  EXPECT_EQ(ReadText(dir / "a/b/config.json"), "not json at all");
}

}  // namespace
}  // namespace quenlark::config
