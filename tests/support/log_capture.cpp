/*
 * Runs a callback with standard output redirected and hands back what it wrote as one string,
 * which can then be split into lines or searched. Debug records are checked in a gtest death-test
 * child: capture and search both run in there, and the child's exit status brings the verdict back
 * to the parent.
 */
#include "support/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

namespace quenlark::test_support {

std::string CaptureStdout(const std::function<void()>& fn) {
  // Text already buffered belongs to the caller; flushed now, it stays out of the capture.
  std::cout.flush();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  std::cout.flush();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> CaptureStdoutLines(const std::function<void()>& fn) { return Lines(CaptureStdout(fn)); }

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // Steps over the line feed: "a\n\nb\n" gives "a", "" and "b", with no empty line at the end.
    start = end + 1;
  }
  return lines;
}

void InDebugLogProcess(const std::string& format, const std::function<void()>& body) {
  // The child runs the test binary again up to here, so no thread of this process is copied.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LOG_LEVEL", "debug", 1);
        ::setenv("LOG_FORMAT", format.c_str(), 1);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void ExpectDebugRecords(const std::string& format, const std::function<bool()>& body,
                        const std::vector<std::string>& expected, RecordOrder order) {
  InDebugLogProcess(format, [&] {
    bool bodyOk = true;
    const std::string out = CaptureStdout([&] { bodyOk = body(); });
    EXPECT_TRUE(bodyOk);
    bool ok = true;
    std::size_t pos = 0;
    for (const auto& e : expected) {
      // With AsListed the search goes on behind the previous match, so a text listed twice must
      // occur twice; otherwise one occurrence serves both.
      const std::size_t at = out.find(e, order == RecordOrder::AsListed ? pos : 0);
      if (at == std::string::npos) {
        std::fprintf(stderr, "missing%s: %s\n", order == RecordOrder::AsListed ? ", in this order" : "", e.c_str());
        ok = false;
        if (order == RecordOrder::AsListed) break;
        continue;
      }
      pos = at + e.size();
    }
    if (!ok) {
      std::fprintf(stderr, "%s", out.c_str());
      ADD_FAILURE() << "records missing";
    }
  });
}

}  // namespace quenlark::test_support
