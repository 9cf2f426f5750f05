// The shared helpers the other tests lean on: an environment put back exactly, a temporary
// folder that goes away whatever a test did to it, a child's environment with changes.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/process_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quenlark::test_support {
namespace {

std::optional<std::string> Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ScopedEnv, PutsTheVariableBackAsItWas) {
  struct Case {
    std::optional<std::string> before, during;
  };
  const Case cases[] = {
      {std::nullopt, "x"}, {std::nullopt, std::nullopt}, {"old", "new"}, {"old", std::nullopt}, {"", "x"}};
  const char* name = "QUENLARK_SCOPED_ENV_TEST";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<unset>") + " -> " + c.during.value_or("<unset>"));
    if (c.before) ::setenv(name, c.before->c_str(), 1);
    else ::unsetenv(name);
    {
      ScopedEnv scoped(name, c.during);
      EXPECT_EQ(Get(name), c.during);
    }
    EXPECT_EQ(Get(name), c.before);
  }
  ::unsetenv(name);
}

TEST(TempDir, GoesAwayWithFoldersWithoutRights) {
  std::string root;
  {
    TempDir dir;
    root = dir.path();
    const std::string file = dir.Write("a/b/c.txt", "text");
    EXPECT_EQ(file, dir / "a/b/c.txt");
    EXPECT_EQ(ReadText(file), "text");
    ASSERT_EQ(::chmod(dir.File("a/b").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0), 0);
  }
  EXPECT_FALSE(Exists(root));
}

TEST(EnvironmentWith, ReplacesAddsAndUnsets) {
  ScopedEnv a("QUENLARK_ENV_A", "1");
  ScopedEnv b("QUENLARK_ENV_B", "2");
  const auto env = EnvironmentWith({"QUENLARK_ENV_A=3", "QUENLARK_ENV_B", "QUENLARK_ENV_C=4"});
  auto count = [&](const std::string& prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(count("QUENLARK_ENV_A="), 1);
  EXPECT_THAT(env, ::testing::Contains("QUENLARK_ENV_A=3"));
  EXPECT_EQ(count("QUENLARK_ENV_B="), 0);
  EXPECT_THAT(env, ::testing::Contains("QUENLARK_ENV_C=4"));
  if (const char* path = std::getenv("PATH")) EXPECT_THAT(env, ::testing::Contains(std::string("PATH=") + path));
}

}  // namespace
}  // namespace quenlark::test_support
