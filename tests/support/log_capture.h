#pragma once

// What a test sees of the log: the records written to standard output while a function runs,
// and debug records, which the logger enables from LOG_LEVEL once per process, checked in a
// fresh process of the test binary.
//
//   const auto lines = CaptureStdoutLines([&] { service->Load(); });
//   ExpectDebugRecords("json", [&] { return Open(path).has_value(); },
//                      {R"("msg":"Opening file")", R"("msg":"File opened")"}, RecordOrder::AsListed);

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlark::test_support {

// Standard output written while fn runs (C stdio and std::cout alike).
std::string CaptureStdout(const std::function<void()>& fn);
std::vector<std::string> CaptureStdoutLines(const std::function<void()>& fn);

// Splits text into lines without their line feeds; a last line without one is kept.
std::vector<std::string> Lines(std::string_view text);

// Runs body in a fresh process of this test binary with LOG_LEVEL=debug and LOG_FORMAT=format;
// a failed check inside body fails the test.
void InDebugLogProcess(const std::string& format, const std::function<void()>& body);

enum class RecordOrder { Any, AsListed };
// In such a process, expects each text among what body writes to standard output (in the
// order listed, with AsListed); body returns false for a failure of its own. On a mismatch the
// child prints what is missing and the whole output.
void ExpectDebugRecords(const std::string& format, const std::function<bool()>& body,
                        const std::vector<std::string>& expected, RecordOrder order);

}  // namespace quenlark::test_support
