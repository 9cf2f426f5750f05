/*
 * Checks what a guarded condition does when it holds, when it fails in "log" mode and when it
 * fails in "abort" mode. The mode is chosen through the QUENLARK_ASSERT environment variable,
 * which the fixture puts back after each test.
 */
#include "core/verify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quenlark {
namespace {

// Returns the fallback's value when the check fails and does not abort.
int Guarded(const int* p) {
  QUENLARK_VERIFY_OR_DEBUG_ASSERT(p != nullptr) { return -1; }
  return *p;
}

class VerifyTest : public ::testing::Test {
 protected:
  void SetMode(const char* mode) { ::setenv("QUENLARK_ASSERT", mode, 1); }
  void TearDown() override { ::setenv("QUENLARK_ASSERT", saved_.c_str(), 1); }

 private:
  // Read while the fixture is built, before a test changes the mode. A variable that was unset is
  // left as "abort" afterwards.
  std::string saved_ = std::getenv("QUENLARK_ASSERT") ? std::getenv("QUENLARK_ASSERT") : "abort";
};

TEST_F(VerifyTest, HoldingCheckRunsOnWithoutAWord) {
  SetMode("abort");
  const int v = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Guarded(&v), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(VerifyTest, FailedCheckLogsAndTakesTheFallback) {
  SetMode("log");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Guarded(nullptr), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("assertion failed: p != nullptr at "), std::string::npos) << said;
  EXPECT_NE(said.find("verify_test.cpp:"), std::string::npos) << said;
  EXPECT_NE(said.find(" in Guarded"), std::string::npos) << said;
}

TEST_F(VerifyTest, FailedCheckAbortsWhereTestsRun) {
  SetMode("abort");
  // The death test runs the call in a child process, so the abort does not end the test program.
  EXPECT_DEATH((void)Guarded(nullptr), "assertion failed: p != nullptr");
}

}  // namespace
}  // namespace quenlark
