// The shared helpers the other tests lean on: an environment put back exactly, a temporary
// folder that goes away whatever a test did to it, a child's environment with changes.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/disk_output.h"
#include "support/process_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quenlark::test_support {
namespace {

// Returns a copy, since a later setenv or unsetenv may invalidate getenv's pointer, and keeps an
// unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ScopedEnv, PutsTheVariableBackAsItWas) {
  struct Case {
    std::optional<std::string> before, during;
  };
  // The last case tells empty from unset: a variable that was "" must come back as "", not
  // disappear.
  const Case cases[] = {
      {std::nullopt, "x"}, {std::nullopt, std::nullopt}, {"old", "new"}, {"old", std::nullopt}, {"", "x"}};
  const char* name = "QUENLARK_SCOPED_ENV_TEST";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<unset>") + " -> " + c.during.value_or("<unset>"));
    if (c.before) {
      ::setenv(name, c.before->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
    {
      // The inner block ends the override before the check below it, so the destructor's restore
      // is what gets tested.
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
    // Copied out because the check runs after dir is destroyed.
    root = dir.path();
    const std::string file = dir.Write("a/b/c.txt", "text");
    EXPECT_EQ(file, dir / "a/b/c.txt");
    EXPECT_EQ(ReadText(file), "text");
    // The inner folder loses its rights first: once a has mode 0, a process without root rights
    // can no longer reach a/b to change it.
    ASSERT_EQ(::chmod(dir.File("a/b").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0), 0);
  }
  EXPECT_FALSE(Exists(root));
}

TEST(EnvironmentWith, ReplacesAddsAndUnsets) {
  ScopedEnv a("QUENLARK_ENV_A", "1");
  ScopedEnv b("QUENLARK_ENV_B", "2");
  // "NAME=value" replaces or adds a variable; a bare name removes it.
  const auto env = EnvironmentWith({"QUENLARK_ENV_A=3", "QUENLARK_ENV_B", "QUENLARK_ENV_C=4"});
  auto count = [&](const std::string& prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  // Contains alone would pass if the inherited "QUENLARK_ENV_A=1" still stood beside the new
  // entry; the count rules out such a duplicate.
  EXPECT_EQ(count("QUENLARK_ENV_A="), 1);
  EXPECT_THAT(env, ::testing::Contains("QUENLARK_ENV_A=3"));
  EXPECT_EQ(count("QUENLARK_ENV_B="), 0);
  EXPECT_THAT(env, ::testing::Contains("QUENLARK_ENV_C=4"));
  if (const char* path = std::getenv("PATH")) {
    EXPECT_THAT(env, ::testing::Contains(std::string("PATH=") + path));
  }
}

// A gap of silence in a tone (what a starved output plays) is left out of its pitch and level
// and counted; digital silence in a tone's own zero crossings is not a gap.
TEST(MeasureSoundingTone, LeavesGapsOfSilenceOutOfPitchAndLevel) {
  constexpr int kRate = 44100;
  struct Case {
    const char* name;
    int64_t gapAt, gapFrames;  // gapFrames 0: none
    int gaps;
  };
  const Case cases[] = {{"whole tone", 0, 0, 0},
                        {"10 ms gap inside", 4000, 441, 1},
                        {"gap at the start", 0, 2000, 1},
                        {"run shorter than a gap", 5000, kGapFrames - 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples;
    // A fifth of a second is 8820 frames, or 132 whole cycles of 660 Hz, pushed twice each as
    // interleaved stereo.
    for (int64_t i = 0; i < kRate / 5; ++i) {
      const bool silent = i >= c.gapAt && i < c.gapAt + c.gapFrames;
      const float v = silent ? 0.0f : static_cast<float>(0.5 * std::sin(2 * M_PI * 660.0 * i / kRate));
      samples.push_back(v);
      samples.push_back(v);
    }
    const SoundingTone m = MeasureSoundingTone(samples, 1, 0, kRate / 5, kRate);
    EXPECT_NEAR(m.tone.frequency, 660.0, 3.0);
    // A sine of amplitude 0.5 has an RMS of about 0.354. Averaging in the 2000 silent frames of
    // the third case would give about 0.311, well outside the tolerance.
    EXPECT_NEAR(m.tone.rms, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(m.gaps, c.gaps);
    // A run one frame short of kGapFrames counts as sounding, so the last case expects 0 gap
    // frames and all 8820 sounding.
    EXPECT_EQ(m.gapFrames, c.gaps ? c.gapFrames : 0);
    EXPECT_EQ(m.soundingFrames + m.gapFrames, kRate / 5);
    EXPECT_EQ(HasGap(samples, 0, kRate / 5), c.gaps > 0);
  }
  // 2000 floats make 1000 stereo frames: with nothing sounding, the whole range is one gap and the
  // frequency is 0.
  const SoundingTone silence = MeasureSoundingTone(std::vector<float>(2000, 0.0f), 0, 0, 1000, kRate);
  EXPECT_EQ(silence.soundingFrames, 0);
  EXPECT_EQ(silence.tone.frequency, 0.0);
  EXPECT_EQ(silence.gaps, 1);
}

}  // namespace
}  // namespace quenlark::test_support
